// The focus fix-up of the HTML standard, which jsdom lacks: a browser takes the focus away from
// an element that becomes disabled. Without it a test cannot see a form that gives the focus
// back while its fields are still disabled, since the field it means kept the focus all along.
// jsdom can neither blur a disabled element nor focus the body, so an empty element of this
// helper's takes the focus instead. Returns the function that stops it.
export function emulateFocusFixup(root: Node = document): () => void {
  const sink = document.createElement("span");
  sink.tabIndex = -1;
  document.body.append(sink);
  const observer = new MutationObserver(() => {
    const active = document.activeElement as HTMLInputElement | null;
    if (active && active !== sink && "disabled" in active && active.disabled) sink.focus();
  });
  observer.observe(root, { subtree: true, attributes: true, attributeFilter: ["disabled"] });
  return () => {
    observer.disconnect();
    sink.remove();
  };
}
