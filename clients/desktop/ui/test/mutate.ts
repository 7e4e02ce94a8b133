import { seededRandom } from "./randomJson";

// Seeded damage of texts for robustness tables: the same seed gives the same mutations.
export function textMutator(seed: number) {
  const next = seededRandom(seed);
  const below = (n: number) => Math.floor(next() * n);
  const alphabet = "0123456789abcdefABCDEFxz_-+/=: \n\u0000é💥";
  const char = () => [...alphabet][below([...alphabet].length)] as string;
  return (text: string): string => {
    let out = text;
    const edits = 1 + below(4);
    for (let i = 0; i < edits; i++) {
      const at = below(out.length + 1);
      switch (below(5)) {
        case 0:
          out = out.slice(0, at) + char() + out.slice(at + 1);
          break;
        case 1:
          out = out.slice(0, at) + char() + out.slice(at);
          break;
        case 2:
          out = out.slice(0, at) + out.slice(at + 1);
          break;
        case 3:
          out = out.slice(0, at);
          break;
        default:
          out = out + out.slice(at);
      }
    }
    return out;
  };
}
