// How every agent key string begins. A file of its own, so that what only recognises the strings
// (the handoff note, the first frame's copy service) does not bring the curve that reads them.
export const AGENT_KEY_PREFIX = "zelk_";
