// The embedded pictures: the brand mark (128 x 128, shown in the sidebar's brand
// tile and on the lock screens, always with the alternative text "Ostwallet") and
// the token picture (300 x 300, the native token's avatar in token lists).
import brandMarkUrl from "./brand-mark.svg";
import tokenUrl from "./token.svg";

export const BRAND_ALT = "Ostwallet";
export { brandMarkUrl, tokenUrl };
