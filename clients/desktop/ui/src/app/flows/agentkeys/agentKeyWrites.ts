// The agent keys page's chain writes on the selected wallet's keys: registering a new key (its
// secrets sealed for this device), revoking one, moving its expiry, changing its allowance, its
// data scope or its sharing permission, and its ERC-20 limits (a token's limit, a token's
// removal, the token mode). Each runs in the single operation queue behind the payment
// authorisation of its own fingerprint, which the services check again inside the work, and
// signs with the wallet's native signer. A refusal is thrown; nothing is stored or shown then.
// Each is given what its PIN prompt shows (the page's words); the write adds its gas limit, from
// which the prompt states the most its fee can be.
import type { ChainApi } from "../../../chain/chainApi";
import type { TxSigner } from "../../../chain/tx/txSigner";
import { DEFAULT_GAS_LIMIT } from "../../../chain/tx/submit";
import {
  KEY_WRITE_GAS_LIMIT,
  PROVISION_GAS_LIMIT,
  REVOKE_GAS_LIMIT,
  registerAgentKey,
  removeTokenPolicy,
  revokeAgentKey,
  setTokenMode,
  setTokenPolicy,
  updateAgentDataGrant,
  updateAgentKey,
  updateAgentPermissions,
} from "../../../keychain/agentOps";
import type { PaymentSummary } from "../../../lib/paymentSummary";
import { buildDataGrant } from "../../../keys/agentGrants";
import { fingerprints } from "../../../pages/agentkeys/agentKeysModel";
import type { AgentKeyServices, AgentWallet } from "../../services/agentKeyServices";
import { signerOrLocked } from "../../services/signerOrLocked";
import type { AgentSecretRecord } from "../../store/types";

// What a checked creation form asks for (the form's own checks are the page's).
export interface AgentKeyRequest {
  name: string;
  permissions: string[];
  dailyWei: string;
  totalWei: string;
  days: number;
  // Collection ids; empty for all data.
  scope: string[];
}

export interface CreatedAgent {
  agentKey: string;
  // The key's local record, sealed by the secret store; undefined when it gave none back.
  sealed: AgentSecretRecord | undefined;
}

export type CreationStage = Parameters<NonNullable<Parameters<typeof registerAgentKey>[1]["onStep"]>>[0] | "context";

export interface AgentTokenPolicyChange {
  token: string;
  perActionLimit: string;
  dailyLimit: string;
  dailyUsed: string;
}

// What a write's PIN prompt shows, without its gas limit (the write knows it).
export type WriteSummary = Omit<PaymentSummary, "gasLimit">;

export interface AgentKeyWrites {
  create(wallet: AgentWallet, request: AgentKeyRequest, onStage: (stage: CreationStage) => void, summary: WriteSummary): Promise<CreatedAgent>;
  revoke(wallet: AgentWallet, agent: string, summary: WriteSummary): Promise<void>;
  extend(wallet: AgentWallet, agent: string, expiresAtUnix: number, summary: WriteSummary): Promise<void>;
  changeLimits(wallet: AgentWallet, agent: string, totalWei: string, dailyWei: string, summary: WriteSummary): Promise<void>;
  // The agent's encryption key opens the grant: the page gives it from the key's local record.
  changeScope(wallet: AgentWallet, agent: string, scope: string[], agentEncryptionKey: string, vaultKey: Uint8Array, summary: WriteSummary): Promise<void>;
  changeSharing(wallet: AgentWallet, agent: string, permissions: string[], summary: WriteSummary): Promise<void>;
  setTokenPolicy(wallet: AgentWallet, agent: string, change: AgentTokenPolicyChange, summary: WriteSummary): Promise<void>;
  removeTokenPolicy(wallet: AgentWallet, agent: string, token: string, summary: WriteSummary): Promise<void>;
  setTokenMode(wallet: AgentWallet, agent: string, mode: "all" | "whitelist", summary: WriteSummary): Promise<void>;
}

export function agentKeyWrites(api: ChainApi, services: AgentKeyServices): AgentKeyWrites {
  // One signed write in the queue: the wallet's signer, then the message.
  const write = async (
    fingerprint: string,
    wallet: AgentWallet,
    agent: string,
    summary: PaymentSummary,
    run: (base: { master: string; masterSigner: TxSigner; agentAddress: string }) => Promise<unknown>,
  ) => {
    await services.runPaid(fingerprint, async () => run({ master: wallet.address, masterSigner: await signerOrLocked(services, wallet.address), agentAddress: agent }), summary);
  };
  // The token limits say a wallet whose key cannot sign is locked (the coded text the error
  // texts know), whatever the signer's own reason.
  const tokenWrite: typeof write = (fingerprint, wallet, agent, summary, run) =>
    services.runPaid(
      fingerprint,
      async () => {
        let signer: TxSigner;
        try {
          signer = await signerOrLocked(services, wallet.address);
        } catch {
          throw new Error("keyring_locked");
        }
        await run({ master: wallet.address, masterSigner: signer, agentAddress: agent });
      },
      summary,
    );
  return {
    async create(wallet, request, onStage, summary) {
      const fingerprint = fingerprints.create(wallet.address, request.permissions, request.dailyWei, request.totalWei, request.days, request.scope);
      return services.runPaid(
        fingerprint,
        async () => {
          onStage("context");
          const expiresAtUnix = Math.floor(services.now() / 1000) + request.days * 86_400;
          const signer = await signerOrLocked(services, wallet.address);
          const vaultKey = await services.vaultKey(wallet.address, api.getBaseUrl());
          const encryptionPublicKey = await services.encryptionPublicKey(wallet.address);
          const options: Parameters<typeof registerAgentKey>[1] = {
            master: wallet.address,
            masterSigner: signer,
            permissions: request.permissions,
            totalLimitWei: request.totalWei,
            dailyLimitWei: request.dailyWei,
            expiresAtUnix,
            dataScope: request.scope,
            onStep: onStage,
          };
          if (vaultKey) options.masterVaultKey = vaultKey;
          if (encryptionPublicKey) options.masterEncryptionPublicKey = encryptionPublicKey;
          // A refused registration throws here: nothing below stores or shows the key.
          const { agent } = await registerAgentKey(api, options);
          const record: AgentSecretRecord = {
            master: wallet.address,
            address: agent.address,
            name: request.name,
            permissions: request.permissions,
            signingPrivateKey: agent.signingPrivateKey,
            encryptionPrivateKey: agent.encryptionPrivateKey,
            escrowedAgentEncKey: agent.escrow.escrowedAgentEncKey,
            escrowNonce: agent.escrow.escrowNonce,
            expiresAtUnix,
            createdAt: Math.floor(services.now() / 1000),
          };
          const [sealed] = await services.seal([record]);
          return { agentKey: agent.agentKey, sealed };
        },
        { ...summary, gasLimit: PROVISION_GAS_LIMIT },
      );
    },
    revoke: (wallet, agent, summary) => write(fingerprints.revoke(wallet.address, agent), wallet, agent, { ...summary, gasLimit: REVOKE_GAS_LIMIT }, (base) => revokeAgentKey(api, base)),
    extend: (wallet, agent, expiresAtUnix, summary) =>
      write(fingerprints.expiry(wallet.address, agent, expiresAtUnix), wallet, agent, { ...summary, gasLimit: KEY_WRITE_GAS_LIMIT }, (base) =>
        updateAgentKey(api, { ...base, expiresAtUnix, totalLimitWei: "", dailyLimitWei: "" }),
      ),
    changeLimits: (wallet, agent, totalWei, dailyWei, summary) =>
      write(fingerprints.limits(wallet.address, agent, totalWei, dailyWei), wallet, agent, { ...summary, gasLimit: KEY_WRITE_GAS_LIMIT }, (base) =>
        updateAgentKey(api, { ...base, expiresAtUnix: 0, totalLimitWei: totalWei, dailyLimitWei: dailyWei }),
      ),
    async changeScope(wallet, agent, scope, agentEncryptionKey, vaultKey, summary) {
      const grant = await buildDataGrant(agentEncryptionKey, agent, vaultKey, scope);
      await write(fingerprints.scope(wallet.address, agent, scope), wallet, agent, { ...summary, gasLimit: KEY_WRITE_GAS_LIMIT }, (base) =>
        updateAgentDataGrant(api, { ...base, ...grant, dataScope: scope }),
      );
    },
    changeSharing: (wallet, agent, permissions, summary) =>
      write(fingerprints.sharing(wallet.address, agent, permissions), wallet, agent, { ...summary, gasLimit: KEY_WRITE_GAS_LIMIT }, (base) => updateAgentPermissions(api, { ...base, permissions })),
    setTokenPolicy: (wallet, agent, change, summary) =>
      tokenWrite(fingerprints.tokenPolicy(agent, change.token, change.perActionLimit, change.dailyLimit), wallet, agent, { ...summary, gasLimit: DEFAULT_GAS_LIMIT }, (base) =>
        setTokenPolicy(api, { ...base, ...change }),
      ),
    removeTokenPolicy: (wallet, agent, token, summary) =>
      tokenWrite(fingerprints.tokenRemove(agent, token), wallet, agent, { ...summary, gasLimit: DEFAULT_GAS_LIMIT }, (base) => removeTokenPolicy(api, { ...base, token })),
    setTokenMode: (wallet, agent, mode, summary) =>
      tokenWrite(fingerprints.tokenMode(agent, mode), wallet, agent, { ...summary, gasLimit: DEFAULT_GAS_LIMIT }, (base) => setTokenMode(api, { ...base, mode })),
  };
}
