package main

import (
	"bytes"
	"flag"
	"time"
)

// The usage text that zelk-miner prints for help and after a parse error: this header, then
// the flag listing of its 55 flags.
const zelkMinerHeader = `zelk-miner - Zelk storage miner

Usage:
  zelk-miner [flags]                 run the miner daemon
  zelk-miner -gateway URL -key-stdin -data DIR -cleanup-only
  zelk-miner help                    show this help
  zelk-miner -gateway URL -miner ADDRESS -status
  zelk-miner -gateway URL -miner ADDRESS -rewards
  zelk-miner -gateway URL -miner ADDRESS -challenges
  zelk-miner -gateway URL -params
  zelk-miner -gateway URL -miner ADDRESS -all -json
  zelk-miner -gateway URL -miner ADDRESS -status -watch 5s

Query flags are read-only: they do not need a private key and never start the daemon.
Cleanup confirms every removal on chain, so it does need the miner's private key.

Flags:
`

func zelkMinerUsage() string {
	fs := flag.NewFlagSet("zelk-miner", flag.ContinueOnError)
	var out bytes.Buffer
	fs.SetOutput(&out)

	// Connection and identity.
	fs.String("gateway", "", "gateway base URL, e.g. https://gateway.ostrel.network/rpc")
	fs.String("key", "", "miner private key (0x hex); prefer -key-stdin - this form stays in the process arguments")
	fs.Bool("key-stdin", false, "read the miner private key from stdin (one line; overrides -key and MINER_PRIVATE_KEY)")
	fs.String("chain-id", "", "chain id (default: read from /status)")
	fs.String("chain-rpc", "", "CometBFT RPC endpoint (e.g. http://127.0.0.1:26657 or a public RPC) used to verify upload assignments against consensus state; empty = trust the gateway")
	fs.String("evm-rpc", "", "EVM JSON-RPC endpoint (e.g. http://127.0.0.1:8545) for native-only operations such as claiming mining rewards; empty = auto-claim reads but cannot submit")
	fs.String("denom", "wei", "fee denom")

	// Storage, capacity and serving.
	fs.String("data", "./data/miner", "storage data directory")
	fs.String("addr", ":9090", "HTTP listen address (upload + shard service)")
	fs.String("endpoint", "", "public endpoint registered on chain (default http://localhost<addr>)")
	fs.Uint64("capacity", 0, "declared capacity in bytes (0 = derive from the stake and the free disk)")
	fs.Int64("capacity-max", -1, "upper bound for automatic capacity scaling in bytes (-1 = the explicit -capacity when set, otherwise no bound; 0 = no bound)")
	fs.String("stake", "500000000000000000000", "declared stake in wei (1 OST = 1e18 wei; default 500 OST, the registration floor on both networks)")
	fs.Int64("min-free-disk", -1, "free disk required on the volume that holds -data, in bytes (-1 = the chain minimum, 0 = disabled)")
	fs.Int64("disk-reserve", -1, "free space kept free while running, in bytes (-1 = a tenth of the declared capacity, clamped to 1-20 GiB; 0 = disable the runtime disk guard)")
	fs.Duration("disk-check-interval", 60*time.Second, "how often the data volume's free space is re-read (0 = disable runtime disk monitoring)")
	fs.Duration("capacity-scale-interval", time.Hour, "how often the declared on-chain capacity is re-derived from the volume (0 = disable automatic scaling)")
	fs.Bool("register", true, "register (or refresh) the miner on chain at startup")
	fs.String("import", "", "copy shards from a legacy storagenode data dir (blocks/<cid>.block) into this store at startup")

	// Upload authorization.
	fs.String("upload-auth", "enforce", "verify the EIP-712 upload authorization on every upload: off|shadow|enforce (enforce, the default, requires -chain-rpc)")
	fs.Uint64("upload-evm-chain-id", 0, "EVM chain id for the upload-signature domain; 0 derives it from the chain id")

	// Shard network (libp2p).
	fs.String("p2p-listen", "", "libp2p multiaddr to serve shards on, e.g. /ip4/0.0.0.0/tcp/4001 (empty = no p2p serving)")
	fs.Bool("p2p-quic", false, "also serve libp2p over QUIC; required for NAT hole punching and direct uploads")
	fs.String("p2p-quic-listen", "", "explicit QUIC listen multiaddr; default derives /udp/<port>/quic-v1 from -p2p-listen")
	fs.String("p2p-peers", "", "comma-separated bootstrap peers (multiaddrs) for the shard network")
	fs.String("p2p-public-host", "", "host to advertise in announced addresses (default: the detected ones)")
	fs.String("p2p-relay", "", "comma-separated circuit-relay v2 multiaddrs to reserve a slot on (makes a private miner dialable)")
	fs.Bool("p2p-upload", true, "accept shard uploads over libp2p; false keeps reads working and sends writes through the gateway")
	fs.String("p2p-key", "", "path of the persistent libp2p identity (default: <data>/p2p.key)")
	fs.String("dial-allow", "", "comma-separated networks (CIDR) that repair fetches may dial although they are private or reserved, e.g. a test network's 198.18.16.0/20 (empty = public addresses only; loopback is never dialled)")

	// Chain transactions and reconnection.
	fs.Uint64("gas", 2000000, "gas limit per chain transaction")
	fs.Uint64("max-gas-price", 1000000000000, "ceiling for the gas price used to price transactions (wei; default 1000 gwei)")
	fs.Duration("reconnect-initial", 5*time.Second, "first retry delay while the chain is unreachable (each later retry doubles)")
	fs.Duration("reconnect-max", 60*time.Second, "ceiling for the reconnect backoff")
	fs.Duration("prove-interval", 15*time.Second, "challenge polling interval")

	// Rewards (auto-claim).
	fs.Bool("claim", true, "auto-claim vested mining rewards (fixes rewards-vesting vs gas cash-flow mismatch)")
	fs.Duration("claim-interval", 5*time.Minute, "auto-claim poll interval")
	fs.Uint64("claim-min", 1000000000000000000, "minimum claimable wei worth a claim tx (default 1 OST)")
	fs.Uint64("claim-gas-buffer", 20, "target liquid balance in proof-transaction gas units (target = this * gas * gas price)")
	fs.Uint64("claim-gas", 500000, "gas limit for the claim transaction (kept small so it is affordable from low cash)")

	// Repair.
	fs.Bool("repair", true, "execute chain repair/drain hand-over tasks (claim, rebuild the shard, complete); on by default, requires -chain-rpc, -repair=false disables")
	fs.Duration("repair-interval", 2*time.Minute, "repair task poll interval")
	fs.Int("repair-concurrency", 2, "concurrent repair tasks")
	fs.String("repair-min-reward", "0", "minimum repair reward in wei (0 = accept any task the chain pays; set a wei floor to require a minimum)")
	fs.Duration("repair-task-timeout", 10*time.Minute, "per-repair-task deadline from claim through complete")

	// Clean-up mode.
	fs.Bool("cleanup-only", false, "only remove locally stored shards of finished deals and exit: no registration, no uploads, no serving, and no free-disk floor")
	fs.Duration("cleanup-idle", 20*time.Second, "with -cleanup-only: wait this long after the board drains before exiting (0 = exit on the first empty scan)")

	// Information and queries.
	fs.Bool("version", false, "print version and exit")
	fs.Bool("status", false, "query the miner status once and exit")
	fs.Bool("rewards", false, "query mining rewards/vesting once and exit")
	fs.Bool("challenges", false, "query pending mining challenges once and exit")
	fs.Bool("params", false, "query chain mining parameters once and exit")
	fs.Bool("all", false, "query status, rewards, challenges and params")
	fs.Bool("json", false, "JSON output for -status/-rewards/-challenges/-params/-all")
	fs.Duration("watch", 0, "repeat a query every interval, e.g. -watch 5s (0 = once)")
	fs.String("miner", "", "miner bech32/0x address for query flags")

	n := 0
	fs.VisitAll(func(*flag.Flag) { n++ })
	if n != 55 {
		panic("zelk-miner has 55 flags")
	}
	out.WriteString(zelkMinerHeader)
	fs.PrintDefaults()
	if len(zelkMinerHeader) != 685 {
		panic("the usage header is 685 bytes")
	}
	return out.String()
}
