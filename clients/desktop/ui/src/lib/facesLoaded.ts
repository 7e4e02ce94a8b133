// The faces the first frame is drawn in, loaded before it is drawn. Laid out in a fall-back face
// while the faces were still coming, the first frame asked the system's font matching about each
// of its texts (most of the first layout's time in the desktop's webview) and was laid out and
// painted again once they came. The wait is short and never fails the start: past `limitMs`, or
// when a face cannot load, the texts are drawn in the fall-back face and change when it comes.

// One face of each family the first frame shows (a size and weight in CSS's font shorthand: each
// family's variable file holds every weight).
export const FIRST_FRAME_FACES: readonly string[] = ['400 14px "Inter"', '600 22px "Inter Tight"'];
export const FACES_WAIT_MS = 300;

type FaceLoader = Pick<FontFaceSet, "load">;

function documentFonts(): FaceLoader | undefined {
  return typeof document !== "undefined" ? document.fonts : undefined;
}

// Resolves once every face in `faces` has loaded or failed, or after `limitMs`; at once where
// the page has no font loading (a test's document).
export function whenFacesLoaded(faces: readonly string[] = FIRST_FRAME_FACES, limitMs = FACES_WAIT_MS, fonts: FaceLoader | undefined = documentFonts()): Promise<void> {
  if (!fonts || typeof fonts.load !== "function") return Promise.resolve();
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    Promise.all(faces.map((face) => fonts.load(face))).then(done, done);
  });
}
