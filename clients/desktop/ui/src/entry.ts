// The page's entry: the style sheet, then the interface's script once the entry page's own splash
// has been painted. Loaded with the entry, the script's parse and first run came before that
// frame, so the window stayed empty for as long.
import "./styles/index.css";
import { whenFramePainted } from "./lib/firstPaint";

whenFramePainted(() => void import("./main"));
