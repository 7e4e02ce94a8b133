/*
 * Binds the miner's command-line flags to the fields of a caller's Config, so that parsing writes
 * the settings straight into that struct. The defaults are read from a second, default-constructed
 * Config, which keeps the struct's initializers as their single source. Nothing here checks ranges
 * or combinations: a text flag takes any text, and the code that uses a setting has to judge it.
 * DefineFlags has to run before the set is parsed, and its last step marks the key flags as
 * secret.
 */
#include "cmd/zelk-miner/cli/flags.h"

namespace zelk::miner {

// The set receives addresses of fields in c, so c must not move or be destroyed before parsing is
// over.
void DefineFlags(flag::FlagSet& set, Config& c) {
  // Kept apart from c so that the defaults do not depend on what c already holds. A default
  // changed in Config takes effect here by itself, but help texts that spell out a default, such
  // as those of -stake and -claim-min, have to be edited by hand.
  const Config d;

  // Connection and identity.
  set.StringVar(&c.gateway, "gateway", d.gateway,
                "gateway base URL, e.g. https://gateway.ostrel.network/rpc");
  set.StringVar(&c.key, "key", d.key,
                "miner private key (0x hex); prefer -key-stdin - this form stays in the process "
                "arguments");
  set.BoolVar(&c.key_stdin, "key-stdin", d.key_stdin,
              "read the miner private key from stdin (one line; overrides -key and "
              "MINER_PRIVATE_KEY)");
  set.StringVar(&c.chain_id, "chain-id", d.chain_id, "chain id (default: read from /status)");
  set.StringVar(&c.chain_rpc, "chain-rpc", d.chain_rpc,
                "CometBFT RPC endpoint (e.g. http://127.0.0.1:26657 or a public RPC) used to "
                "verify upload assignments against consensus state; empty = trust the gateway");
  set.StringVar(&c.evm_rpc, "evm-rpc", d.evm_rpc,
                "EVM JSON-RPC endpoint (e.g. http://127.0.0.1:8545) for native-only operations "
                "such as claiming mining rewards; empty = auto-claim reads but cannot submit");
  set.StringVar(&c.denom, "denom", d.denom, "fee denom");

  // Storage, capacity and serving.
  set.StringVar(&c.data, "data", d.data, "storage data directory");
  set.StringVar(&c.addr, "addr", d.addr, "HTTP listen address (upload + shard service)");
  set.StringVar(&c.endpoint, "endpoint", d.endpoint,
                "public endpoint registered on chain (default http://localhost<addr>)");
  // Unsigned, so 0 has to stand for "derive". The upper bound below is signed because it needs two
  // special values: -1 for following -capacity and 0 for no bound.
  set.Uint64Var(&c.capacity, "capacity", d.capacity,
                "declared capacity in bytes (0 = derive from the stake and the free disk)");
  set.Int64Var(&c.capacity_max, "capacity-max", d.capacity_max,
               "upper bound for automatic capacity scaling in bytes (-1 = the explicit -capacity "
               "when set, otherwise no bound; 0 = no bound)");
  // Kept as decimal text because the amount does not fit an integer flag: 500 OST is 5e20 wei,
  // while an unsigned 64-bit value ends near 1.8e19.
  set.StringVar(&c.stake, "stake", d.stake,
                "declared stake in wei (1 OST = 1e18 wei; default 500 OST, the registration "
                "floor on both networks)");
  // Here -1 and 0 are not interchangeable: -1 asks for the chain's minimum, 0 turns the
  // requirement off.
  set.Int64Var(&c.min_free_disk, "min-free-disk", d.min_free_disk,
               "free disk required on the volume that holds -data, in bytes (-1 = the chain "
               "minimum, 0 = disabled)");
  // By the rule in the help, a declared 50 GiB reserves 5 GiB, 5 GiB is raised to the 1 GiB floor,
  // and 500 GiB is held at the 20 GiB ceiling.
  set.Int64Var(&c.disk_reserve, "disk-reserve", d.disk_reserve,
               "free space kept free while running, in bytes (-1 = a tenth of the declared "
               "capacity, clamped to 1-20 GiB; 0 = disable the runtime disk guard)");
  set.DurationVar(&c.disk_check_interval, "disk-check-interval", d.disk_check_interval,
                  "how often the data volume's free space is re-read (0 = disable runtime disk "
                  "monitoring)");
  set.DurationVar(&c.capacity_scale_interval, "capacity-scale-interval",
                  d.capacity_scale_interval,
                  "how often the declared on-chain capacity is re-derived from the volume (0 = "
                  "disable automatic scaling)");
  set.BoolVar(&c.register_miner, "register", d.register_miner,
              "register (or refresh) the miner on chain at startup");
  set.StringVar(&c.import_dir, "import", d.import_dir,
                "copy shards from a legacy storagenode data dir (blocks/<cid>.block) into this "
                "store at startup");

  // Upload authorization.
  set.StringVar(&c.upload_auth, "upload-auth", d.upload_auth,
                "verify the EIP-712 upload authorization on every upload: off|shadow|enforce "
                "(enforce, the default, requires -chain-rpc)");
  // Zero is reserved for deriving the id, so it cannot be given as an id of its own.
  set.Uint64Var(&c.upload_evm_chain_id, "upload-evm-chain-id", d.upload_evm_chain_id,
                "EVM chain id for the upload-signature domain; 0 derives it from the chain id");

  // Shard network (libp2p).
  set.StringVar(&c.p2p_listen, "p2p-listen", d.p2p_listen,
                "libp2p multiaddr to serve shards on, e.g. /ip4/0.0.0.0/tcp/4001 (empty = no "
                "p2p serving)");
  set.BoolVar(&c.p2p_quic, "p2p-quic", d.p2p_quic,
              "also serve libp2p over QUIC; required for NAT hole punching and direct uploads");
  set.StringVar(&c.p2p_quic_listen, "p2p-quic-listen", d.p2p_quic_listen,
                "explicit QUIC listen multiaddr; default derives /udp/<port>/quic-v1 from "
                "-p2p-listen");
  set.StringVar(&c.p2p_peers, "p2p-peers", d.p2p_peers,
                "comma-separated bootstrap peers (multiaddrs) for the shard network");
  set.StringVar(&c.p2p_public_host, "p2p-public-host", d.p2p_public_host,
                "host to advertise in announced addresses (default: the detected ones)");
  set.StringVar(&c.p2p_relay, "p2p-relay", d.p2p_relay,
                "comma-separated circuit-relay v2 multiaddrs to reserve a slot on (makes a "
                "private miner dialable)");
  set.BoolVar(&c.p2p_upload, "p2p-upload", d.p2p_upload,
              "accept shard uploads over libp2p; false keeps reads working and sends writes "
              "through the gateway");
  set.StringVar(&c.p2p_key, "p2p-key", d.p2p_key,
                "path of the persistent libp2p identity (default: <data>/p2p.key)");
  set.StringVar(&c.dial_allow, "dial-allow", d.dial_allow,
                "comma-separated networks (CIDR) that repair fetches may dial although they are "
                "private or reserved, e.g. a test network's 198.18.16.0/20 (empty = public "
                "addresses only; loopback is never dialled)");

  // Chain transactions and reconnection.
  set.Uint64Var(&c.gas, "gas", d.gas, "gas limit per chain transaction");
  // The default of 1e12 wei is 1000 gwei. Together with the default -gas of 2,000,000 it bounds
  // one transaction's fee at 2e18 wei, which is 2 OST.
  set.Uint64Var(&c.max_gas_price, "max-gas-price", d.max_gas_price,
                "ceiling for the gas price used to price transactions (wei; default 1000 gwei)");
  // With the defaults the delays run 5, 10, 20, 40 and then 60 seconds, since the next doubling to
  // 80 exceeds -reconnect-max.
  set.DurationVar(&c.reconnect_initial, "reconnect-initial", d.reconnect_initial,
                  "first retry delay while the chain is unreachable (each later retry doubles)");
  set.DurationVar(&c.reconnect_max, "reconnect-max", d.reconnect_max,
                  "ceiling for the reconnect backoff");
  set.DurationVar(&c.prove_interval, "prove-interval", d.prove_interval,
                  "challenge polling interval");

  // Rewards (auto-claim).
  set.BoolVar(&c.claim, "claim", d.claim,
              "auto-claim vested mining rewards (fixes rewards-vesting vs gas cash-flow "
              "mismatch)");
  set.DurationVar(&c.claim_interval, "claim-interval", d.claim_interval,
                  "auto-claim poll interval");
  // An unsigned 64-bit wei amount is enough for the default of 1e18, but it limits this flag to
  // about 18.4 OST; larger thresholds would need text, as -stake has.
  set.Uint64Var(&c.claim_min, "claim-min", d.claim_min,
                "minimum claimable wei worth a claim tx (default 1 OST)");
  // A count of gas units, not wei. With the defaults and a price of 1 gwei the target is 20 *
  // 2,000,000 * 1e9 = 4e16 wei, or 0.04 OST. At the default price ceiling it is 4e19 wei, more
  // than 64 bits hold, so the product needs a wider type.
  set.Uint64Var(&c.claim_gas_buffer, "claim-gas-buffer", d.claim_gas_buffer,
                "target liquid balance in proof-transaction gas units (target = this * gas * gas "
                "price)");
  // A quarter of the default -gas: at the default price ceiling a claim costs at most 5e17 wei, or
  // 0.5 OST.
  set.Uint64Var(&c.claim_gas, "claim-gas", d.claim_gas,
                "gas limit for the claim transaction (kept small so it is affordable from low "
                "cash)");

  // Repair.
  set.BoolVar(&c.repair, "repair", d.repair,
              "execute chain repair/drain hand-over tasks (claim, rebuild the shard, complete); "
              "on by default, requires -chain-rpc, -repair=false disables");
  set.DurationVar(&c.repair_interval, "repair-interval", d.repair_interval,
                  "repair task poll interval");
  set.IntVar(&c.repair_concurrency, "repair-concurrency", d.repair_concurrency,
             "concurrent repair tasks");
  // Wei as text, like -stake, so a floor above the 64-bit range can still be written.
  set.StringVar(&c.repair_min_reward, "repair-min-reward", d.repair_min_reward,
                "minimum repair reward in wei (0 = accept any task the chain pays; set a wei "
                "floor to require a minimum)");
  // One deadline covers the whole task, not each step. The default of 10 minutes spans five
  // default poll intervals, so a task can still be running when later polls come round.
  set.DurationVar(&c.repair_task_timeout, "repair-task-timeout", d.repair_task_timeout,
                  "per-repair-task deadline from claim through complete");

  // Clean-up mode.
  set.BoolVar(&c.cleanup_only, "cleanup-only", d.cleanup_only,
              "only remove locally stored shards of finished deals and exit: no registration, "
              "no uploads, no serving, and no free-disk floor");
  set.DurationVar(&c.cleanup_idle, "cleanup-idle", d.cleanup_idle,
                  "with -cleanup-only: wait this long after the board drains before exiting (0 "
                  "= exit on the first empty scan)");

  // Information and queries.
  set.BoolVar(&c.version, "version", d.version, "print version and exit");
  set.BoolVar(&c.status, "status", d.status, "query the miner status once and exit");
  set.BoolVar(&c.rewards, "rewards", d.rewards, "query mining rewards/vesting once and exit");
  set.BoolVar(&c.challenges, "challenges", d.challenges,
              "query pending mining challenges once and exit");
  set.BoolVar(&c.params, "params", d.params, "query chain mining parameters once and exit");
  // Sets only its own field and leaves the other four as they are; QueryRequestOf and
  // SelectsQueryMode take it into account, so a new query flag has to be added in both.
  set.BoolVar(&c.all, "all", d.all, "query status, rewards, challenges and params");
  set.BoolVar(&c.json, "json", d.json, "JSON output for -status/-rewards/-challenges/-params/-all");
  set.DurationVar(&c.watch, "watch", d.watch,
                  "repeat a query every interval, e.g. -watch 5s (0 = once)");
  set.StringVar(&c.miner, "miner", d.miner, "miner bech32/0x address for query flags");

  // A mistyped key flag ("-key-stdin=<key>") must not print the key in the parser's message.
  set.MarkSecret("key");
  // The marks go by flag name, so renaming a key flag means changing its string here too, and a
  // new flag that takes a secret needs a mark of its own.
  set.MarkSecret("key-stdin");
}

}  // namespace zelk::miner
