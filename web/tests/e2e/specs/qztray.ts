// A stand-in for QZ Tray on this computer: a WebSocket listener on QZ Tray's
// plain port that speaks the part of its protocol the web client uses (the
// version, the site certificate, the default printer, print) and checks each
// signed request against the certificate it was handed, as QZ Tray does.

import { createHash, verify } from 'node:crypto';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import type { Duplex } from 'node:stream';

/** QZ Tray's plain WebSocket ports, tried in this order by its client. */
const QZ_PORTS = [8182, 8283, 8384, 8485];
const WS_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

export interface QzCall {
  call: string;
  params: unknown;
  timestamp: number;
  signAlgorithm?: string;
  /** The signature verifies against the site certificate's public key. */
  verified: boolean;
}

export interface QzPrint {
  printer: string;
  options: Record<string, unknown>;
  data: Array<{ type: string; format: string; flavor: string; data: string }>;
}

export class FakeQzTray {
  certificate: string | null = null;
  readonly calls: QzCall[] = [];
  readonly prints: QzPrint[] = [];
  port = 0;
  private servers: Server[] = [];
  private sockets = new Set<Duplex>();

  constructor(readonly defaultPrinter = 'QZ Receipt') {}

  async start(): Promise<this> {
    for (const port of QZ_PORTS) {
      const v4 = await this.listen(port, '127.0.0.1');
      if (!v4) continue;
      this.servers.push(v4);
      // "localhost" may resolve to ::1 first.
      const v6 = await this.listen(port, '::1');
      if (v6) this.servers.push(v6);
      this.port = port;
      return this;
    }
    throw new Error(`none of QZ Tray's ports ${QZ_PORTS.join(', ')} is free`);
  }

  async stop(): Promise<void> {
    for (const s of this.sockets) s.destroy();
    this.sockets.clear();
    await Promise.all(this.servers.map((s) => new Promise<void>((ok) => s.close(() => ok()))));
    this.servers = [];
  }

  private listen(port: number, host: string): Promise<Server | null> {
    return new Promise((ok) => {
      const server = createServer((_req, res) => res.writeHead(426).end());
      server.on('upgrade', (req, socket) => this.accept(req, socket));
      server.once('error', () => ok(null));
      server.listen(port, host, () => ok(server));
    });
  }

  private accept(req: IncomingMessage, socket: Duplex) {
    const key = req.headers['sec-websocket-key'];
    if (!key) return socket.destroy();
    const accept = createHash('sha1').update(key + WS_GUID).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    socket.on('error', () => {});
    let buf = Buffer.alloc(0);
    let message: Buffer[] = [];
    socket.on('data', (d: Buffer) => {
      buf = Buffer.concat([buf, d]);
      for (;;) {
        if (buf.length < 2) return;
        const fin = (buf[0]! & 0x80) !== 0;
        const opcode = buf[0]! & 0x0f;
        const masked = (buf[1]! & 0x80) !== 0;
        let len = buf[1]! & 0x7f;
        let at = 2;
        if (len === 126) {
          if (buf.length < 4) return;
          len = buf.readUInt16BE(2);
          at = 4;
        } else if (len === 127) {
          if (buf.length < 10) return;
          len = Number(buf.readBigUInt64BE(2));
          at = 10;
        }
        const maskAt = at;
        if (masked) at += 4;
        if (buf.length < at + len) return;
        const payload = Buffer.from(buf.subarray(at, at + len));
        if (masked) for (let i = 0; i < payload.length; i++) payload[i]! ^= buf[maskAt + (i % 4)]!;
        buf = buf.subarray(at + len);
        if (opcode === 8) {
          socket.end(Buffer.from([0x88, 0]));
          return;
        }
        if (opcode === 9) {
          this.send(socket, payload, 0x0a);
          continue;
        }
        if (opcode !== 0 && opcode !== 1) continue;
        message.push(payload);
        if (!fin) continue;
        const text = Buffer.concat(message).toString('utf8');
        message = [];
        this.onMessage(socket, text);
      }
    });
  }

  private send(socket: Duplex, payload: Buffer, opcode = 0x01) {
    const n = payload.length;
    const head = n < 126 ? Buffer.from([0x80 | opcode, n]) : n < 65536 ? Buffer.from([0x80 | opcode, 126, n >> 8, n & 0xff]) : Buffer.alloc(10);
    if (n >= 65536) {
      head[0] = 0x80 | opcode;
      head[1] = 127;
      head.writeBigUInt64BE(BigInt(n), 2);
    }
    socket.write(Buffer.concat([head, payload]));
  }

  private reply(socket: Duplex, uid: string, answer: { result?: unknown; error?: string }) {
    this.send(socket, Buffer.from(JSON.stringify({ uid, ...answer })));
  }

  /** QZ Tray's check: the signature is over the SHA-256 (hex) of {call, params, timestamp} as JSON. */
  private verified(msg: { call: string; params?: unknown; timestamp: number; signature?: string; signAlgorithm?: string }): boolean {
    if (!this.certificate || !msg.signature) return false;
    const signed = JSON.stringify({ call: msg.call, params: msg.params, timestamp: msg.timestamp });
    const digest = createHash('sha256').update(signed, 'utf8').digest('hex');
    const algorithm = { SHA1: 'sha1', SHA256: 'sha256', SHA512: 'sha512' }[msg.signAlgorithm ?? 'SHA1'];
    if (!algorithm) return false;
    try {
      return verify(algorithm, Buffer.from(digest, 'utf8'), this.certificate, Buffer.from(msg.signature, 'base64'));
    } catch {
      return false;
    }
  }

  private onMessage(socket: Duplex, text: string) {
    if (text === 'ping') return;
    const msg = JSON.parse(text) as { uid: string; call?: string; params?: unknown; timestamp: number; certificate?: string | null; signature?: string; signAlgorithm?: string };
    if (msg.call === undefined && 'certificate' in msg) {
      this.certificate = msg.certificate ?? null;
      return this.reply(socket, msg.uid, { result: null });
    }
    if (msg.call === 'getVersion') return this.reply(socket, msg.uid, { result: '2.2.4' });
    const verified = this.verified(msg as Parameters<FakeQzTray['verified']>[0]);
    this.calls.push({ call: msg.call!, params: msg.params, timestamp: msg.timestamp, signAlgorithm: msg.signAlgorithm, verified });
    // QZ Tray refuses what it cannot trust rather than printing it.
    if (!verified) return this.reply(socket, msg.uid, { error: 'Request blocked' });
    if (msg.call === 'printers.getDefault') return this.reply(socket, msg.uid, { result: this.defaultPrinter });
    if (msg.call === 'print') {
      const p = msg.params as { printer: { name: string }; options: Record<string, unknown>; data: QzPrint['data'] };
      this.prints.push({ printer: p.printer.name, options: p.options, data: p.data });
      return this.reply(socket, msg.uid, { result: null });
    }
    this.reply(socket, msg.uid, { error: `${msg.call} is not offered here` });
  }
}
