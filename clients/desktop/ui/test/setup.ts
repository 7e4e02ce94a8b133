// Every test starts from an empty local store.
import { afterEach } from "vitest";

afterEach(() => {
  window.localStorage.clear();
});
