// The interface texts in Simplified Chinese and English: two separate flat tables
// holding the same keys, with the same placeholders in both languages.

export type Locale = "zh" | "en";

const en: Record<string, string> = {
  brand_name: "Ostwallet",
  nav_aria: "Main navigation",
  nav_group_assets: "Assets",
  nav_group_collab: "Collaboration",
  nav_group_node: "Node",

  asset_status_local: "Local record",
  asset_status_uploading: "Uploading",
  asset_status_active: "Stored",
  asset_status_shared: "Shared",
  asset_status_deleted: "Terminated",
  asset_status_error: "Upload failed",
  asset_status_transferred: "Transferred",

  ak_flow_running_note: "Talking to the chain — please keep this window open.",
  ak_flow_step_context: "Reading chain context",
  ak_flow_step_sign: "Signing, broadcasting, awaiting confirmation",
  op_queued: "Queued — {0} operation(s) ahead",
  wallet_confirm_cancel: "Cancel",
  wallet_dialog_close: "Done",
  upload_cancel: "Cancel upload",

  notifications_sent: "Sent {amount} {symbol}",
  notifications_to: "To {address}",
  notifications_upload_done_title: "Upload complete",
  notifications_upload_done_body: "{name} finished uploading",
  notifications_upload_failed_title: "Upload failed",
  notifications_upload_failed_body: "{name} failed to upload: {reason}",
  notifications_download_done_title: "Download complete",
  notifications_download_done_body: "{name} saved",
  notifications_download_failed_title: "Download failed",
  notifications_download_failed_body: "{name} failed to download: {reason}",
  notifications_terminated_title: "Storage terminated",
  col_download_summary: "Collection download finished: {ok} succeeded, {fail} failed, {skip} skipped",

  err_keyring_encrypt_failed: "Encryption did not complete, so the private key was not stored in plain text.",
  err_keyring_locked: "The private key is still locked in the system keyring and cannot sign.",
  err_keyring_unavailable: "The system keyring is unavailable, so the private key was not stored in plain text.",
  err_offline:
    "Couldn't reach the node, or the request was cut short. Check your connection, or set a working node address in Settings and retry.",
  err_unknown: "The request failed. Please try again.",

  transfer_bad_address: "That is not a valid recipient address. It must be 40 hex characters starting with 0x.",
  transfer_key_mismatch:
    "The key recovered on this machine does not match the on-chain record. Aborted before anything was sent.",
  transfer_key_unrecoverable:
    "This machine holds no key that can open this file, so a receiving envelope cannot be built for the recipient.",
  transfer_listed_on_market: "This file is listed on the market. Cancel the listing before transferring it.",
  transfer_not_applied:
    "The transfer did not take effect on-chain and the file still belongs to its previous owner. Re-read it and try again.",
  transfer_not_finalized:
    "Only a file that finished storing can be transferred. This one is still uploading or has been deleted.",
  transfer_not_owner: "The selected wallet is not the current owner of this file, so it cannot transfer it.",
  transfer_recipient_not_ready:
    "The recipient has not enabled receiving yet. They need to register a receiving public key first.",
  transfer_state_changed:
    "This file changed state (expired, deleted or terminating), so it can no longer be transferred.",
  transfer_to_self: "You cannot transfer a file to the address that already owns it. Enter a different address.",
  transfer_tx_rejected:
    "The transaction was broadcast but the chain rejected it, so the transfer did not happen. You still own the file.",
  transfer_zero_address:
    "The zero address cannot receive a transfer: the chain accepts it, but nobody can ever sign for it, so the file would be locked for good.",

  ak_err_limit_over: "Quota is outside the on-chain range; lower it or use -1 for unlimited",
  share_err_not_owner: "The chain reports a different owner for this file, so the revocation was refused.",
  wallet_err_chain_duplicate: "This transaction was already submitted (duplicate broadcast rejected)",
  wallet_err_chain_insufficient: "Rejected on chain: the amount plus fees exceed the available balance",
  wallet_err_chain_pubkey:
    "The chain rejected this transaction: the signing key does not match the address. Make sure this wallet was created by this client, or try another wallet.",
  wallet_err_chain_sequence: "Account sequence changed; refresh and try again",
  wallet_err_chain_unknown_account:
    "This wallet has no on-chain record yet — receive funds or claim from the faucet first",

  min_drain_blocked_awaiting: "Waiting for receiving miners",
  min_drain_blocked_cleanup: "Local cleanup tasks remain",
  min_drain_blocked_escrow: "Escrow is short",
  min_drain_blocked_escrow_start: "Migration escrow must be posted first",
  min_drain_blocked_reserved: "Reservations for pending uploads remain",
  min_drain_blocked_storage: "Active storage still remains",
  min_drain_blocked_truncated: "The chain scan was truncated; the numbers above are lower bounds",
  min_drain_blocked_unfinalized: "Unfinalized receipts remain",
  min_drain_blocked_unknown: "An unlisted blocker remains",

  uploads_err_agent_allowance: "Agent Key allowance too low; adjust it on the Agent Key page and retry",
  uploads_err_agent_key: "Agent Key is unavailable on this machine; select another one",
  uploads_err_funds: "Master balance too low; top it up to continue",

  upload_status_creating: "Creating",
  upload_status_queued: "Queued",
  upload_status_uploading: "Uploading",
  upload_status_paused: "Paused",
  upload_status_needs_source: "File needed",
  upload_status_failed: "Failed",
  upload_status_completed: "Completed",
  upload_status_terminated: "Terminated",
};

const zh: Record<string, string> = {
  brand_name: "Ostwallet",
  nav_aria: "主导航",
  nav_group_assets: "资产",
  nav_group_collab: "协作",
  nav_group_node: "节点",

  asset_status_local: "本机记录",
  asset_status_uploading: "上传中",
  asset_status_active: "已存储",
  asset_status_shared: "已分享",
  asset_status_deleted: "已终止",
  asset_status_error: "上传失败",
  asset_status_transferred: "已转让",

  ak_flow_running_note: "正在与链交互，请勿关闭窗口。",
  ak_flow_step_context: "读取链信息",
  ak_flow_step_sign: "签名并广播（等待上链确认）",
  op_queued: "排队等待中，前面还有 {0} 个操作",
  wallet_confirm_cancel: "取消",
  wallet_dialog_close: "完成",
  upload_cancel: "取消上传",

  notifications_sent: "已发送 {amount} {symbol}",
  notifications_to: "发往 {address}",
  notifications_upload_done_title: "上传完成",
  notifications_upload_done_body: "{name} 已上传完成",
  notifications_upload_failed_title: "上传失败",
  notifications_upload_failed_body: "{name} 上传失败：{reason}",
  notifications_download_done_title: "下载完成",
  notifications_download_done_body: "{name} 已保存",
  notifications_download_failed_title: "下载失败",
  notifications_download_failed_body: "{name} 下载失败：{reason}",
  notifications_terminated_title: "存储已终止",
  col_download_summary: "集合下载完成：成功 {ok} 个，失败 {fail} 个，跳过 {skip} 个",

  err_keyring_encrypt_failed: "加密未完成，私钥没有以明文保存。",
  err_keyring_locked: "私钥仍锁在系统钥匙串中，无法签名。",
  err_keyring_unavailable: "系统钥匙串不可用，私钥没有以明文保存。",
  err_offline: "无法连接节点，或请求被中断。请检查网络连接，或在设置中填写可用的节点地址后重试。",
  err_unknown: "请求失败，请重试。",

  transfer_bad_address: "收件地址无效：必须是以 0x 开头的 40 位十六进制字符。",
  transfer_key_mismatch: "本机恢复出的密钥与链上记录不符，已在发送任何内容之前中止。",
  transfer_key_unrecoverable: "本机没有能打开此文件的密钥，无法为接收方生成接收信封。",
  transfer_listed_on_market: "此文件正在市场上架，请先取消上架再转让。",
  transfer_not_applied: "转让未在链上生效，文件仍属于原所有者。请重新读取后再试。",
  transfer_not_finalized: "只有已完成存储的文件才能转让，此文件仍在上传或已被删除。",
  transfer_not_owner: "所选钱包不是此文件的当前所有者，无法转让。",
  transfer_recipient_not_ready: "接收方尚未开启接收，需先登记接收公钥。",
  transfer_state_changed: "此文件状态已变化（已过期、已删除或正在终止），无法再转让。",
  transfer_to_self: "不能把文件转让给已拥有它的地址，请输入其他地址。",
  transfer_tx_rejected: "交易已广播但被链拒绝，转让没有发生，文件仍归你所有。",
  transfer_zero_address: "零地址不能接收转让：链会接受，但没有人能为它签名，文件将被永久锁定。",

  ak_err_limit_over: "额度超出链上范围，请调低，或填 -1 表示不限",
  share_err_not_owner: "链上记录的文件所有者不同，撤销被拒绝。",
  wallet_err_chain_duplicate: "此交易已提交过（重复广播被拒绝）",
  wallet_err_chain_insufficient: "链上拒绝：金额加手续费超过可用余额",
  wallet_err_chain_pubkey: "链拒绝了此交易：签名密钥与地址不符。请确认此钱包由本客户端创建，或换一个钱包。",
  wallet_err_chain_sequence: "账户序号已变化，请刷新后重试",
  wallet_err_chain_unknown_account: "此钱包在链上还没有记录——请先接收资金或从水龙头领取",

  min_drain_blocked_awaiting: "正在等待接收矿工",
  min_drain_blocked_cleanup: "仍有本地清理任务",
  min_drain_blocked_escrow: "托管金不足",
  min_drain_blocked_escrow_start: "需先缴纳迁移托管金",
  min_drain_blocked_reserved: "仍有待上传的预留",
  min_drain_blocked_storage: "仍有活跃存储",
  min_drain_blocked_truncated: "链上扫描被截断，以上数字为下限",
  min_drain_blocked_unfinalized: "仍有未最终确认的回执",
  min_drain_blocked_unknown: "仍有未列出的阻碍",

  uploads_err_agent_allowance: "Agent Key 额度不足，请在 Agent Key 页面调整后重试",
  uploads_err_agent_key: "本机无法使用该 Agent Key，请选择其他 Agent Key",
  uploads_err_funds: "主账户余额不足，请充值后继续",

  upload_status_creating: "创建中",
  upload_status_queued: "排队中",
  upload_status_uploading: "上传中",
  upload_status_paused: "已暂停",
  upload_status_needs_source: "需要文件",
  upload_status_failed: "失败",
  upload_status_completed: "已完成",
  upload_status_terminated: "已终止",
};

export const translations: Record<Locale, Record<string, string>> = { zh, en };
