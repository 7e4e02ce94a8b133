// The mining texts the shared tables do not carry, in both languages with the same
// placeholders. The shared tables win wherever they have a key (see `miningText`). A key ending
// in "_one" is the form of a counted text for a count of 1 (see `miningCountTextf`).

export const miningTextsEn: Record<string, string> = {
  min_net_serving_no: "not serving",
  min_net_serving_yes: "serving",
  min_reward_detail_days_one: "{n} day with earnings",
  min_vesting_note_days_one: "Mining rewards vest linearly over {days} day; vested rewards still need a manual claim.",
  min_redeem_after_lock_one: "The stake is locked for {days} day: mining, adding stake and registering again are all blocked during that time.",
  min_params_unread: "Chain parameters not read yet",
  min_proof_reward_none: "None: rewards are shared out per epoch",
  min_slash_none: "None: failed proofs cost no stake",
  min_max_failures_none: "No limit: no stake is slashed",
  min_eligible_unreported: "Not reported by the gateway",
  min_chain_status_active: "Active",
  min_chain_status_draining: "Draining",
  min_chain_status_exiting: "Exiting",
  min_chain_status_exited: "Exited",
};

export const miningTextsZh: Record<string, string> = {
  min_net_serving_no: "未提供服务",
  min_net_serving_yes: "服务中",
  min_reward_detail_days_one: "{n} 天有收益",
  min_vesting_note_days_one: "挖矿收益在 {days} 天内线性释放；已释放的收益仍需手动领取。",
  min_redeem_after_lock_one: "质押将锁定 {days} 天：期间不能挖矿、追加质押或重新注册。",
  min_params_unread: "尚未读取链参数",
  min_proof_reward_none: "无：奖励按周期分配",
  min_slash_none: "无：证明失败不扣质押",
  min_max_failures_none: "不限：不扣质押",
  min_eligible_unreported: "网关未提供",
  min_chain_status_active: "活跃",
  min_chain_status_draining: "清退中",
  min_chain_status_exiting: "退出中",
  min_chain_status_exited: "已退出",
};
