// The page's entry: the style sheet, then the interface's script once the entry page's own splash
// has been painted. Loaded with the entry, the script's parse and first run came before that
// frame, so the window stayed empty for as long. Its fetch waits for that frame too: named by the
// entry page for an early fetch, its 380 KB came in beside the style sheet and the faces the frame
// needs, and the desktop's webview drew the frame only after its load event.
import "./styles/index.css";
import { whenFramePainted } from "./lib/firstPaint";

whenFramePainted(() => void import("./main"));
