// Block sources of a test's own making, serving the headers they are given by height as Esplora
// does, and counting what they were asked; and headers mined to meet, or miss, their own bits.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest();
/** A header's block hash, as block sources write it. */
export const hashOf = (header) => Buffer.from(sha256(sha256(header))).reverse().toString('hex');

function targetOf(bits) {
  return BigInt(bits & 0x7fffff) << BigInt(8 * ((bits >>> 24) - 3));
}

/**
 * An 80-byte header with the Merkle root, time and bits; its nonce chosen so that its hash meets
 * the target its bits encode (`meets`), or misses it. Only easy bits can be met here.
 */
export function minedHeader({
  merkleRoot = sha256(Buffer.from('radice')), time = 1420070400, bits, meets = true,
}) {
  const bytes = Buffer.alloc(80);
  bytes.writeInt32LE(0x20000000, 0);
  merkleRoot.copy(bytes, 36);
  bytes.writeUInt32LE(time, 68);
  bytes.writeUInt32LE(bits, 72);
  for (let nonce = 0; ; nonce += 1) {
    bytes.writeUInt32LE(nonce, 76);
    if ((BigInt(`0x${hashOf(bytes)}`) <= targetOf(bits)) === meets) return bytes;
  }
}

const servers = [];

/**
 * A block source serving `byHeight` (height -> header bytes); `asked` lists the heights it was
 * asked for. Closed by closeBlockSources.
 */
export async function blockSource(byHeight) {
  const byHash = new Map(Object.values(byHeight).map((bytes) => [hashOf(bytes), bytes]));
  const asked = [];
  const server = createServer((req, res) => {
    const [, kind, key, rest] = req.url.split('/');
    if (kind === 'block-height') asked.push(Number(key));
    const bytes = kind === 'block-height' ? byHeight[key] : byHash.get(key);
    if (!bytes) res.writeHead(404).end('Block not found');
    else res.writeHead(200).end(kind === 'block-height' ? hashOf(bytes) : rest === 'header' && bytes.toString('hex'));
  });
  await new Promise((resolve) => { server.listen(0, '127.0.0.1', resolve); });
  servers.push(server);
  return { url: `http://127.0.0.1:${server.address().port}`, asked };
}

/** A source no request reaches: its port is closed. */
export async function closedSource() {
  const { url } = await blockSource({});
  servers.pop().close();
  return url;
}

export function closeBlockSources() {
  for (const server of servers.splice(0)) server.close();
}
