// The upload form: the files or the text, the paying agent key, privacy, form, retention,
// collection and the cost; the upload button hands everything to the root's upload flow.
import { FileText, Link2, Loader2, Lock, UploadCloud, X } from "lucide-react";
import { useRef, useState, type DragEvent } from "react";
import { formatWeiOst } from "../../../format/amounts";
import { formatSize } from "../../../format/sizes";
import { MarkdownText } from "../../../markdown/MarkdownText";
import { t, tf, type Locale } from "../../../texts/translate";
import { agentLimitText, customDurationSeconds, emptyFileNames, isPresetDuration, mergeFiles, parseCustomDurationDays, TEXT_LIMIT_BYTES } from "../uploadFormModel";

export interface UploadAgent {
  address: string;
  name: string;
  allowance: { totalLimit?: string; totalRemaining?: string; dailyLimit?: string; dailyRemaining?: string } | null;
}

export interface UploadViewProps {
  locale: Locale;
  hasWallet: boolean;
  files: File[];
  uploadForm: "bundle" | "separate";
  uploadAccess: "private" | "public";
  duration: number;
  presets: ReadonlyArray<{ key: string; seconds: number }>;
  quote: string | null;
  // The most the upload can spend, held at its start; what it leaves is refunded.
  hold?: string | null;
  busy: string;
  text: string;
  collections: ReadonlyArray<{ id: string; name: string }>;
  collectionScopeLimited: boolean;
  collectionId: string;
  agents: readonly UploadAgent[];
  agentsLoading: boolean;
  agentAddress: string;
  onFiles: (files: File[]) => void;
  onPickNative: (() => Promise<File[]>) | null;
  onUploadForm: (form: "bundle" | "separate") => void;
  onUploadAccess: (access: "private" | "public") => void;
  onDuration: (seconds: number) => void;
  onText: (text: string) => void;
  onCollection: (id: string) => void;
  onAgentAddress: (address: string) => void;
  onOpenAgentKeys: () => void;
  // The agent keys page with its new-key form open.
  onCreateAgentKey: () => void;
  onUpload: () => void;
}

const zh = (locale: Locale, chinese: string, english: string) => (locale === "zh" ? chinese : english);

export function UploadView(p: UploadViewProps) {
  const { locale } = p;
  const input = useRef<HTMLInputElement | null>(null);
  const [preview, setPreview] = useState(false);
  const [dragging, setDragging] = useState(false);
  // A custom duration kept by the root while the page was away shows its own day count.
  const [customDays, setCustomDays] = useState(() => (isPresetDuration(p.duration, p.presets) ? "30" : String(Math.round(p.duration / 86_400))));
  const [custom, setCustom] = useState(!isPresetDuration(p.duration, p.presets));
  const textShown = !(p.files.length > 1 && p.uploadForm === "separate");
  const textBytes = new TextEncoder().encode(p.text).length;
  const overLimit = textBytes > TEXT_LIMIT_BYTES;
  const daysValid = !custom || parseCustomDurationDays(customDays) !== null;
  const withFiles = p.files.length > 0;
  const empty = emptyFileNames(p.files);
  const canStart = p.hasWallet && p.agentAddress !== "" && (withFiles || p.text.trim() !== "") && empty.length === 0 && !overLimit && daysValid && p.busy !== "upload";
  const agent = p.agents.find((a) => a.address === p.agentAddress);

  const openPicker = async () => {
    if (p.uploadForm === "separate" && p.onPickNative) {
      const picked = await p.onPickNative().catch(() => []);
      if (picked.length > 0) p.onFiles(mergeFiles(p.files, picked));
      return;
    }
    input.current?.click();
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    setDragging(false);
    p.onFiles(mergeFiles(p.files, [...e.dataTransfer.files]));
  };
  const heading = p.files.length === 0 ? t(locale, "up_pick_title") : p.files.length === 1 ? p.files[0]!.name : tf(locale, "up_files_count", { count: p.files.length });
  const totalSize = p.files.reduce((n, f) => n + f.size, 0);

  return (
    <section className="upload-layout surface" aria-label={t(locale, "up_title")}>
      <div className="upload-summary">
        <button
          type="button"
          className={dragging ? "drop-zone is-dragging" : "drop-zone"}
          onClick={() => void openPicker()}
          onDragOver={(e) => {
            e.preventDefault();
            setDragging(true);
          }}
          onDragLeave={() => setDragging(false)}
          onDrop={onDrop}
        >
          <UploadCloud size={28} aria-hidden />
          <strong>{heading}</strong>
          <span>{withFiles ? formatSize(totalSize) : t(locale, "up_pick_hint")}</span>
        </button>
        <p className="upload-quote">
          {`${t(locale, "up_quote")}: ${p.quote === null ? "—" : `${formatWeiOst(p.quote)} ZELK`}`}
          {p.files.length > 1 && <span className="field-hint"> {t(locale, "up_quote_multi")}</span>}
        </p>
        {p.quote !== null && p.hold != null && <p className="field-hint upload-hold">{tf(locale, "up_quote_hold", { hold: formatWeiOst(p.hold) })}</p>}
        <button type="button" className="primary-button full-width" disabled={!canStart} onClick={p.onUpload}>
          {p.busy === "upload" && <Loader2 size={16} className="spin" aria-hidden />}
          {t(locale, "up_start")}
        </button>
      </div>
      <input
        ref={input}
        type="file"
        multiple
        hidden
        onChange={(e) => {
          p.onFiles(mergeFiles(p.files, [...(e.target.files ?? [])]));
          e.target.value = "";
        }}
      />
      <div className="upload-sections">
        {withFiles && (
          <div className="surface upload-options upload-files">
            <h3>{t(locale, "up_picked_title")}</h3>
            <ul className="upload-file-list">
              {p.files.map((f) => (
                <li key={`${f.name}:${f.size}`} className="list-row">
                  <FileText size={16} aria-hidden />
                  <span className="mono">{f.name}</span>
                  <span>{formatSize(f.size)}</span>
                  <button type="button" className="ghost-button" aria-label={`${t(locale, "up_remove_file")} ${f.name}`} onClick={() => p.onFiles(p.files.filter((x) => x !== f))}>
                    <X size={14} aria-hidden />
                  </button>
                </li>
              ))}
            </ul>
            {empty.length > 0 && (
              <p className="field-hint error" role="alert">
                {tf(locale, "up_err_empty_files", { names: empty.join(", ") })}
              </p>
            )}
          </div>
        )}
        {textShown && (
          <div className="surface upload-options">
            <h3>{withFiles ? zh(locale, "简介（可选）", "Description (optional)") : zh(locale, "文字（可选）", "Text (optional)")}</h3>
            {preview && p.text.trim() !== "" ? (
              <MarkdownText text={p.text} />
            ) : (
              <textarea
                rows={5}
                aria-label={withFiles ? zh(locale, "简介（可选）", "Description (optional)") : zh(locale, "文字（可选）", "Text (optional)")}
                placeholder={
                  withFiles ? zh(locale, "这份文件的简介（≤128 KiB）", "A description for this file (≤128 KiB)") : zh(locale, "直接输入要上传的文字（≤128 KiB）", "Type the text to upload (≤128 KiB)")
                }
                value={p.text}
                onChange={(e) => p.onText(e.target.value)}
              />
            )}
            <p className={overLimit ? "field-hint error" : "field-hint"}>
              {`${textBytes} / ${TEXT_LIMIT_BYTES} B`}
              {overLimit ? zh(locale, " · 超出上限", " · over the limit") : ""}
              {` · ${zh(locale, "支持 Markdown", "Markdown supported")}`}
              {p.text.trim() !== "" && (
                <>
                  {" · "}
                  <button type="button" className="link-button" onClick={() => setPreview((v) => !v)}>
                    {preview ? zh(locale, "继续编辑", "Back to editing") : zh(locale, "预览 Markdown", "Preview Markdown")}
                  </button>
                </>
              )}
            </p>
            <p className="hint-box">
              {withFiles
                ? zh(locale, "简介会先上传成一条独立记录，文件通过它引用简介。", "The description is uploaded first as its own record and linked from this file.")
                : zh(locale, "只上传文字：会建成一条 text/plain 记录，详情页直接显示正文。", "Text only: stored as its own text/plain record and shown in the detail panel.")}
            </p>
          </div>
        )}
        <div className="surface upload-options">
          <h3>{t(locale, "up_agent_title")}</h3>
          {p.agentsLoading ? (
            <p className="field-hint">{t(locale, "up_agent_loading")}</p>
          ) : p.agents.length === 0 ? (
            <>
              <p className="hint-box">{t(locale, "up_agent_none")}</p>
              <button type="button" className="secondary-button" onClick={p.onCreateAgentKey}>
                {t(locale, "up_agent_create")}
              </button>
            </>
          ) : (
            <>
              <label className="field">
                <span>{t(locale, "up_agent_choose")}</span>
                <select aria-label={t(locale, "up_agent_choose")} value={p.agentAddress} onChange={(e) => p.onAgentAddress(e.target.value)}>
                  {p.agents.map((a) => (
                    <option key={a.address} value={a.address}>
                      {a.name}
                    </option>
                  ))}
                </select>
              </label>
              {agent && (
                <p className="field-hint">
                  {agent.allowance
                    ? `${t(locale, "up_agent_total")} ${agentLimitText(locale, agent.allowance.totalLimit, agent.allowance.totalRemaining)} · ${t(locale, "up_agent_daily")} ${agentLimitText(locale, agent.allowance.dailyLimit, agent.allowance.dailyRemaining)}`
                    : t(locale, "up_agent_allowance_unknown")}
                </p>
              )}
              <p className="field-hint">{t(locale, "up_agent_note")}</p>
              <button type="button" className="link-button" onClick={p.onOpenAgentKeys}>
                {t(locale, "up_agent_manage")}
              </button>
            </>
          )}
        </div>
        <div className="surface upload-options upload-settings">
          <h3>{t(locale, "up_title")}</h3>
          <div className="segmented" role="group" aria-label={t(locale, "data_encryption")}>
            <button type="button" className={p.uploadAccess === "private" ? "active" : ""} aria-pressed={p.uploadAccess === "private"} onClick={() => p.onUploadAccess("private")}>
              <Lock size={14} aria-hidden /> {t(locale, "up_private")}
            </button>
            <button type="button" className={p.uploadAccess === "public" ? "active" : ""} aria-pressed={p.uploadAccess === "public"} onClick={() => p.onUploadAccess("public")}>
              <Link2 size={14} aria-hidden /> {t(locale, "up_public")}
            </button>
          </div>
          <p className="field-hint">{t(locale, p.uploadAccess === "private" ? "up_private_note" : "up_public_note")}</p>
          <div className="segmented" role="group" aria-label={t(locale, "up_form")}>
            <button type="button" className={p.uploadForm === "bundle" ? "active" : ""} aria-pressed={p.uploadForm === "bundle"} onClick={() => p.onUploadForm("bundle")}>
              {t(locale, "up_form_bundle")}
            </button>
            <button type="button" className={p.uploadForm === "separate" ? "active" : ""} aria-pressed={p.uploadForm === "separate"} onClick={() => p.onUploadForm("separate")}>
              {t(locale, "up_form_separate")}
            </button>
          </div>
          <p className="field-hint">
            {p.files.length > 1 ? tf(locale, p.uploadForm === "bundle" ? "up_form_bundle_hint_multi" : "up_form_separate_hint_multi", { count: p.files.length }) : t(locale, "up_form_single_hint")}
          </p>
        </div>
        <div className="surface upload-options">
          <h3>{t(locale, "up_duration")}</h3>
          <select
            aria-label={t(locale, "up_duration")}
            value={custom ? "custom" : String(p.duration)}
            onChange={(e) => {
              if (e.target.value === "custom") {
                setCustom(true);
                setCustomDays("30");
                p.onDuration(customDurationSeconds(30));
              } else {
                setCustom(false);
                p.onDuration(Number(e.target.value));
              }
            }}
          >
            {p.presets.map((d) => (
              <option key={d.key} value={String(d.seconds)}>
                {t(locale, d.key)}
              </option>
            ))}
            <option value="custom">{t(locale, "dur_custom")}</option>
          </select>
          {custom && (
            <>
              <label className="field">
                <span>{t(locale, "up_duration_custom_label")}</span>
                <input
                  type="number"
                  min={1}
                  max={13140}
                  step={1}
                  className={daysValid ? "" : "input-error"}
                  value={customDays}
                  onChange={(e) => {
                    setCustomDays(e.target.value);
                    const days = parseCustomDurationDays(e.target.value);
                    if (days !== null) p.onDuration(customDurationSeconds(days));
                  }}
                />
                <span>{t(locale, "up_duration_custom_unit")}</span>
              </label>
              <p className={daysValid ? "field-hint" : "field-hint error"}>{tf(locale, "up_duration_custom_hint", { max: "13140" })}</p>
            </>
          )}
        </div>
        <div className="surface upload-options">
          <h3>{t(locale, "up_collection")}</h3>
          <select aria-label={t(locale, "up_collection")} value={p.collectionId} onChange={(e) => p.onCollection(e.target.value)}>
            <option value="">{t(locale, "up_collection_none")}</option>
            {p.collections.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name || c.id}
              </option>
            ))}
          </select>
          {(p.collections.length === 0 || p.collectionScopeLimited) && <p className="field-hint">{t(locale, p.collectionScopeLimited ? "up_collection_scope_hint" : "up_no_collections")}</p>}
          {p.uploadAccess === "public" && p.collectionId !== "" && <p className="field-hint">{t(locale, "up_collection_public_note")}</p>}
        </div>
      </div>
    </section>
  );
}
