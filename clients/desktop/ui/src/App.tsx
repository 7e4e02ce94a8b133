// The root component: the frame every page is rendered in.
export function App() {
  return <main className="app-root" data-testid="app-root" />;
}
