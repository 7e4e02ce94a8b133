// Every test starts from an empty local store and without a bridge of an earlier test.
import { atob as nodeAtob, btoa as nodeBtoa } from "node:buffer";
import { afterEach } from "vitest";

// jsdom's base64 functions are written in JavaScript and take seconds for the megabyte-sized
// payloads the bridge carries; Node's implement the same standard natively, as a webview does.
window.atob = nodeAtob;
window.btoa = nodeBtoa;

afterEach(() => {
  window.localStorage.clear();
  delete window.zelkDesktop;
});
