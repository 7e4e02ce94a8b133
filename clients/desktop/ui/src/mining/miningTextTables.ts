// The mining texts the shared tables do not carry, in both languages with the same
// placeholders. The shared tables win wherever they have a key (see `miningText`).

export const miningTextsEn: Record<string, string> = {
  min_net_serving_no: "not serving",
  min_net_serving_yes: "serving",
};

export const miningTextsZh: Record<string, string> = {
  min_net_serving_no: "未提供服务",
  min_net_serving_yes: "服务中",
};
