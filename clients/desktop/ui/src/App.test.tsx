import { act } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";

describe("App", () => {
  it("renders its root element", async () => {
    const host = document.createElement("div");
    document.body.append(host);
    const root = createRoot(host);
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    await act(async () => root.render(<App />));
    expect(host.querySelector("[data-testid=app-root]")).not.toBeNull();
    await act(async () => root.unmount());
    host.remove();
  });
});
