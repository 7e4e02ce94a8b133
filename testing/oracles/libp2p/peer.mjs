// A js-libp2p 2.x peer (TCP, Noise, yamux, identify, ping) driven over standard input and
// output, one JSON object a line, for the interop tests of our libp2p stack.
//
// On start it prints {"id": <peer id>, "addrs": [<listen multiaddrs with /p2p>]}. Then each
// input line is a command and gets one answer line {"ok": true, ...} or {"ok": false,
// "error": text}:
//   {"cmd": "dial", "addr": A}                      dial and wait for identify of the peer:
//                                                   answers its protocols and listen addresses
//   {"cmd": "identified", "peer": P}                wait for identify of a peer that dialled us
//   {"cmd": "ping", "peer": P}                      one ping; answers the round trip in ms
//   {"cmd": "echo", "peer": P, "protocol": X, "streams": N, "size": S}
//                                                   N concurrent streams each send S bytes and
//                                                   read them back; answers how many matched
//   {"cmd": "exchange", "peer": P, "protocol": X, "send": hex}
//                                                   one stream: write the bytes, close the
//                                                   writing side, read to the end: answers
//                                                   {"recv": hex}
//   {"cmd": "serve_upload", "protocol": X, "answer": text}
//                                                   answers uploads: reads the header and the
//                                                   announced body, replies status 0 and the text
//   {"cmd": "send_pattern", "addr": A, "protocol": X, "header": text, "size": S, "seed": N}
//                                                   one stream to a full address (a circuit
//                                                   address too: the stream may run on a
//                                                   limited connection): write the framed
//                                                   header and S pattern bytes, close the
//                                                   writing side, read to the end: answers
//                                                   {"recv": hex, "limited": bool}
// The peer also echoes every stream of "/test/echo/1.0.0". It exits when standard input ends.
//
// Started with the argument "kad", it also runs @libp2p/kad-dht in server mode on
// "/ipfs/kad/1.0.0", keeping loopback addresses in what it stores and sends, with commands:
//   {"cmd": "kad_table"}                            answers {"size": routing table size}
//   {"cmd": "kad_provide", "cid": C}                publishes our provider record
//   {"cmd": "kad_find_providers", "cid": C}         answers {"providers": [{id, addrs}],
//                                                   "responses": [...]} (below)
//   {"cmd": "kad_closest", "key": hex}              getClosestPeers: answers {"responses": [...]}
// where each response is a peer's answer seen during the query:
//   {"from": P, "type": "FIND_NODE" | "GET_PROVIDERS", "closer": [{id, addrs}],
//    "providers": [{id, addrs}]}
//
// Started with "--key rsa", its identity is a fresh RSA-2048 key instead of Ed25519 (peers of
// that key type still run in the wild; this js-libp2p has no peer ids of ECDSA keys).
//
// It dials through circuit relays (circuit relay v2 transport); started with --relay-server it
// is also a circuit relay v2 relay whose circuits have no duration or data limit (the
// defaults, 2 minutes and 128 KiB, would cut shard-sized transfers).

// js-libp2p's newer dependencies call Promise.withResolvers, which Node 20 lacks.
if (typeof Promise.withResolvers !== 'function') {
  Promise.withResolvers = function () {
    let resolve, reject
    const promise = new Promise((res, rej) => { resolve = res; reject = rej })
    return { promise, resolve, reject }
  }
}

const { createLibp2p } = await import('libp2p')
const { tcp } = await import('@libp2p/tcp')
const { noise } = await import('@chainsafe/libp2p-noise')
const { yamux } = await import('@chainsafe/libp2p-yamux')
const { identify } = await import('@libp2p/identify')
const { ping } = await import('@libp2p/ping')
const { circuitRelayServer, circuitRelayTransport } = await import('@libp2p/circuit-relay-v2')
const { multiaddr } = await import('@multiformats/multiaddr')
const { peerIdFromString } = await import('@libp2p/peer-id')
const readline = await import('node:readline')
const withKad = process.argv.includes('kad')
const kad = withKad ? await import('@libp2p/kad-dht') : null
const { CID } = await import('multiformats/cid')

const keyAt = process.argv.indexOf('--key')
let privateKey
if (keyAt >= 0) {
  const { generateKeyPair } = await import('@libp2p/crypto/keys')
  const type = process.argv[keyAt + 1]
  if (type !== 'rsa') throw new Error(`unknown key type ${type}`)
  privateKey = await generateKeyPair('RSA', 2048)
}

const services = { identify: identify(), ping: ping() }
if (withKad) {
  services.dht = kad.kadDHT({
    protocol: '/ipfs/kad/1.0.0',
    clientMode: false,
    // The tests run on loopback: keep private addresses.
    peerInfoMapper: kad.passthroughMapper
  })
}
if (process.argv.includes('--relay-server')) {
  services.relay = circuitRelayServer({
    reservations: { maxReservations: 64, applyDefaultLimit: false }
  })
}
const node = await createLibp2p({
  privateKey,
  addresses: { listen: ['/ip4/127.0.0.1/tcp/0'] },
  transports: [tcp(), circuitRelayTransport()],
  connectionEncrypters: [noise()],
  streamMuxers: [yamux()],
  services,
  // Loopback peers are what the tests dial.
  connectionGater: { denyDialMultiaddr: () => false },
})

const identified = new Map()
const waiters = new Map()
node.addEventListener('peer:identify', (evt) => {
  const d = evt.detail
  const key = d.peerId.toString()
  const info = { protocols: d.protocols, listenAddrs: d.listenAddrs.map((a) => a.toString()) }
  identified.set(key, info)
  for (const w of waiters.get(key) ?? []) w(info)
  waiters.delete(key)
})

// Generous: under a loaded test run an RSA peer's handshake and identify can take several seconds,
// and the caller's own request allows a minute.
function waitIdentified (peer, ms = 40000) {
  if (identified.has(peer)) return Promise.resolve(identified.get(peer))
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error('identify timed out')), ms)
    const list = waiters.get(peer) ?? []
    list.push((info) => { clearTimeout(t); resolve(info) })
    waiters.set(peer, list)
  })
}

await node.handle('/test/echo/1.0.0', ({ stream }) => {
  stream.sink(stream.source).catch(() => {})
}, { maxInboundStreams: 1024 })

async function readAll (source) {
  const parts = []
  for await (const chunk of source) parts.push(chunk.subarray())
  return Buffer.concat(parts)
}

function pattern (size, seed) {
  const b = Buffer.alloc(size)
  for (let i = 0; i < size; i++) b[i] = (i * 31 + seed) & 0xff
  return b
}

function uvarint (n) {
  const out = []
  while (n >= 0x80) { out.push((n & 0x7f) | 0x80); n = Math.floor(n / 128) }
  out.push(n)
  return Buffer.from(out)
}

// Reads exactly n bytes from an async iterator of Uint8ArrayList chunks, keeping the rest.
function reader (source) {
  const it = source[Symbol.asyncIterator]()
  let buf = Buffer.alloc(0)
  return async function read (n) {
    while (buf.length < n) {
      const { value, done } = await it.next()
      if (done) throw new Error('unexpected EOF')
      buf = Buffer.concat([buf, value.subarray()])
    }
    const out = buf.subarray(0, n)
    buf = buf.subarray(n)
    return out
  }
}

async function readUvarint (read) {
  let n = 0; let mul = 1
  for (let i = 0; i < 9; i++) {
    const b = (await read(1))[0]
    n += (b & 0x7f) * mul
    if ((b & 0x80) === 0) return n
    mul *= 128
  }
  throw new Error('varint too long')
}

function peerInfos (list) {
  return (list ?? []).map((p) => ({
    id: p.id.toString(), addrs: p.multiaddrs.map((a) => a.toString())
  }))
}

// Runs a DHT query to its end (or 30 s), keeping the peers' answers and the providers found.
async function runQuery (events) {
  const responses = []
  const providers = new Map()
  try {
    for await (const e of events) {
      if (e.name === 'PEER_RESPONSE') {
      responses.push({
        from: e.from.toString(),
        type: e.messageName,
        closer: peerInfos(e.closer),
        providers: peerInfos(e.providers)
      })
      } else if (e.name === 'PROVIDER') {
        for (const p of peerInfos(e.providers)) providers.set(p.id, p)
      }
    }
  } catch (err) {
    // A query cut short still reports what it saw.
    return { responses, providers: [...providers.values()], error: String(err?.message ?? err) }
  }
  return { responses, providers: [...providers.values()] }
}

const commands = {
  async kad_table () {
    return { size: node.services.dht.routingTable.size }
  },
  async kad_provide ({ cid }) {
    await node.contentRouting.provide(CID.parse(cid), { signal: AbortSignal.timeout(30000) })
    return {}
  },
  async kad_find_providers ({ cid }) {
    return await runQuery(node.services.dht.findProviders(CID.parse(cid),
      { signal: AbortSignal.timeout(30000) }))
  },
  async kad_closest ({ key }) {
    return await runQuery(node.services.dht.getClosestPeers(Buffer.from(key, 'hex'),
      { signal: AbortSignal.timeout(30000) }))
  },
  async dial ({ addr }) {
    const ma = multiaddr(addr)
    await node.dial(ma)
    const info = await waitIdentified(ma.getPeerId())
    return info
  },
  async identified ({ peer }) {
    return await waitIdentified(peer)
  },
  async ping ({ peer }) {
    const rtt = await node.services.ping.ping(peerIdFromString(peer))
    return { rtt }
  },
  async echo ({ peer, protocol, streams, size }) {
    const id = peerIdFromString(peer)
    const results = await Promise.all(Array.from({ length: streams }, async (_, i) => {
      const stream = await node.dialProtocol(id, protocol ?? '/test/echo/1.0.0')
      const data = pattern(size, i)
      const [, back] = await Promise.all([stream.sink([data]), readAll(stream.source)])
      return Buffer.compare(back, data) === 0
    }))
    return { passed: results.filter(Boolean).length }
  },
  async exchange ({ peer, protocol, send }) {
    const stream = await node.dialProtocol(peerIdFromString(peer), protocol)
    const [, back] = await Promise.all([
      stream.sink([Buffer.from(send, 'hex')]),
      readAll(stream.source)
    ])
    return { recv: back.toString('hex') }
  },
  async send_pattern ({ addr, protocol, header, size, seed }) {
    const stream = await node.dialProtocol(multiaddr(addr), protocol, { runOnLimitedConnection: true })
    const conn = node.getConnections().find((c) => c.streams.includes(stream))
    const head = Buffer.from(header)
    const body = pattern(size, seed)
    const chunks = [uvarint(head.length), head]
    for (let i = 0; i < body.length; i += 1 << 16) chunks.push(body.subarray(i, i + (1 << 16)))
    const [, back] = await Promise.all([stream.sink(chunks), readAll(stream.source)])
    return { recv: back.toString('hex'), limited: conn?.limits != null }
  },
  async serve_upload ({ protocol, answer }) {
    await node.handle(protocol, async ({ stream }) => {
      const read = reader(stream.source)
      const header = JSON.parse((await read(await readUvarint(read))).toString())
      await read(header.size)
      const body = Buffer.from(answer)
      await stream.sink([Buffer.concat([Buffer.from([0]), uvarint(body.length), body])])
    })
    return {}
  }
}

console.log(JSON.stringify({
  id: node.peerId.toString(),
  addrs: node.getMultiaddrs().map((a) => a.toString())
}))

const lines = readline.createInterface({ input: process.stdin })
lines.on('line', async (line) => {
  let answer
  try {
    const msg = JSON.parse(line)
    answer = { ok: true, ...(await commands[msg.cmd](msg)) }
  } catch (err) {
    answer = { ok: false, error: String(err?.message ?? err) }
  }
  console.log(JSON.stringify(answer))
})
lines.on('close', async () => {
  await node.stop()
  process.exit(0)
})
