// The start-up logo animation, a Lottie document (format 5.5.2): 60 frames a second, frames
// 0 to 288, 1024 by 1024 units, two shape layers and no image assets. The four tiles of the
// logo settle into place while a ring pulses out behind them.

type Vector = number[];

interface Keyframe {
  t: number;
  s: Vector;
  i?: { x: number[]; y: number[] };
  o?: { x: number[]; y: number[] };
}

const EASE_OUT = { i: { x: [0.2], y: [1] }, o: { x: [0.4], y: [0] } };

function animated(frames: [number, Vector][]): { a: 1; k: Keyframe[] } {
  return {
    a: 1,
    k: frames.map(([t, s], index) => (index === frames.length - 1 ? { t, s } : { t, s, ...EASE_OUT })),
  };
}

function fixed(value: number | Vector): { a: 0; k: number | Vector } {
  return { a: 0, k: value };
}

function transform(): object {
  return { ty: "tr", p: fixed([0, 0]), a: fixed([0, 0]), s: fixed([100, 100]), r: fixed(0), o: fixed(100) };
}

const INK = [0.039, 0.043, 0.051, 1];
const ACCENT = [0.176, 0.427, 0.965, 1];

function tile(name: string, x: number, y: number, colour: number[], delay: number): object {
  return {
    ty: "gr",
    nm: name,
    it: [
      {
        ty: "rc",
        d: 1,
        nm: `${name} shape`,
        s: fixed([200, 200]),
        p: animated([
          [delay, [x * 0.6, y * 0.6]],
          [delay + 60, [x, y]],
        ]),
        r: fixed(44),
      },
      {
        ty: "fl",
        nm: `${name} fill`,
        c: fixed(colour),
        o: animated([
          [delay, [0]],
          [delay + 30, [100]],
        ]),
        r: 1,
      },
      transform(),
    ],
  };
}

const layerCommon = { ddd: 0, sr: 1, ao: 0, ip: 0, op: 288, st: 0, bm: 0 };

export const logo_animation_default = {
  v: "5.5.2",
  fr: 60,
  ip: 0,
  op: 288,
  w: 1024,
  h: 1024,
  nm: "logo motion",
  ddd: 0,
  assets: [] as unknown[],
  layers: [
    {
      ...layerCommon,
      ind: 1,
      ty: 4,
      nm: "foreground",
      ks: {
        o: fixed(100),
        r: animated([
          [0, [-12]],
          [120, [0]],
        ]),
        p: fixed([512, 512, 0]),
        a: fixed([0, 0, 0]),
        s: animated([
          [0, [70, 70, 100]],
          [120, [100, 100, 100]],
          [200, [104, 104, 100]],
          [288, [100, 100, 100]],
        ]),
      },
      shapes: [tile("tile top left", -115, -115, INK, 0), tile("tile top right", 115, -115, ACCENT, 12), tile("tile bottom left", -115, 115, ACCENT, 24), tile("tile bottom right", 115, 115, INK, 36)],
    },
    {
      ...layerCommon,
      ind: 2,
      ty: 4,
      nm: "pulse",
      ks: {
        o: animated([
          [90, [0]],
          [120, [35]],
          [288, [0]],
        ]),
        r: fixed(0),
        p: fixed([512, 512, 0]),
        a: fixed([0, 0, 0]),
        s: animated([
          [90, [60, 60, 100]],
          [288, [150, 150, 100]],
        ]),
      },
      shapes: [
        {
          ty: "gr",
          nm: "ring",
          it: [{ ty: "el", d: 1, nm: "ring shape", s: fixed([560, 560]), p: fixed([0, 0]) }, { ty: "st", nm: "ring stroke", c: fixed(ACCENT), o: fixed(100), w: fixed(16), lc: 2, lj: 2 }, transform()],
        },
      ],
    },
  ],
};

// The frame the logo rests at once it has played: the last one, the four tiles drawn in place and
// upright (the ring all but faded out). Under reduced motion it is the one frame shown (the first
// is empty: every tile fades in from nothing).
export const LOGO_AT_REST = logo_animation_default.op - 1;
