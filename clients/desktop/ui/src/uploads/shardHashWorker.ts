// A shard hashing worker: a module worker started by shardHashPool.ts from the same directory as
// the page's script. It hashes one shard per message, off the page's thread.
import { type ShardHashScope, serveShardHashRequests } from "./shardHashProtocol";

serveShardHashRequests(self as unknown as ShardHashScope);
