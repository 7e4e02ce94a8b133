// One stream's throughput between two js-libp2p nodes in this process (TCP on loopback, Noise,
// yamux): the dialler writes SIZE bytes (argv[2], default 256 MiB) in 64 KiB chunks, the
// listener counts them and answers one byte. Prints {"bytes": n, "seconds": s}.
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

const size = Number(process.argv[2] ?? 256 * 1024 * 1024)
const make = () => createLibp2p({
  addresses: { listen: ['/ip4/127.0.0.1/tcp/0'] },
  transports: [tcp()],
  connectionEncrypters: [noise()],
  streamMuxers: [yamux()],
  connectionGater: { denyDialMultiaddr: () => false }
})
const a = await make()
const b = await make()
await b.handle('/bench/sink/1.0.0', async ({ stream }) => {
  let got = 0
  for await (const chunk of stream.source) got += chunk.byteLength
  await stream.sink([Uint8Array.of(got === size ? 1 : 0)])
})
const stream = await a.dialProtocol(b.getMultiaddrs()[0], '/bench/sink/1.0.0')
const chunk = new Uint8Array(65536).fill(7)
const start = process.hrtime.bigint()
async function * source () {
  for (let sent = 0; sent < size; sent += chunk.length) yield chunk
}
const [, ack] = await Promise.all([
  stream.sink(source()),
  (async () => { for await (const c of stream.source) return c.subarray()[0] })()
])
const seconds = Number(process.hrtime.bigint() - start) / 1e9
console.log(JSON.stringify({ bytes: size, seconds, ok: ack === 1 }))
await a.stop()
await b.stop()
process.exit(0)
