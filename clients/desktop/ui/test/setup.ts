// Every test starts from an empty local store and without a bridge of an earlier test.
import { afterEach } from "vitest";

afterEach(() => {
  window.localStorage.clear();
  delete window.zelkDesktop;
});
