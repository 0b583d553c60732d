// A loopback DNS server for tests: answers TXT questions from a table the test fills and NXDOMAIN
// for every other name. Just enough of RFC 1035 for the service's domain checks.
//
//   const dns = await DnsServer.start();
//   dns.setTxt("_velmora.example.org", ["velmora-domain-verification=..."]);
//   cloud = await CloudService.start({ args: ["--dns-resolver", dns.address] });
//   dns.stop();
import { createSocket, type Socket } from "node:dgram";

export class DnsServer {
  private readonly records = new Map<string, string[]>();
  private constructor(private readonly socket: Socket) {}

  static async start(): Promise<DnsServer> {
    const socket = createSocket("udp4");
    const server = new DnsServer(socket);
    socket.on("message", (query, from) => {
      const answer = server.answer(query);
      if (answer) socket.send(answer, from.port, from.address);
    });
    await new Promise<void>((done) => socket.bind(0, "127.0.0.1", done));
    return server;
  }

  /** "127.0.0.1:port", as the service's --dns-resolver takes it. */
  get address(): string {
    return `127.0.0.1:${this.socket.address().port}`;
  }

  setTxt(name: string, texts: string[]): void {
    this.records.set(name.toLowerCase(), texts);
  }

  stop(): void {
    this.socket.close();
  }

  private answer(query: Buffer): Buffer | null {
    if (query.length < 12) return null;
    const labels: string[] = [];
    let at = 12;
    while (at < query.length && query[at] !== 0) {
      const length = query[at]!;
      labels.push(query.subarray(at + 1, at + 1 + length).toString("latin1"));
      at += 1 + length;
    }
    const questionEnd = at + 5;
    if (questionEnd > query.length) return null;
    const texts = this.records.get(labels.join(".").toLowerCase());
    const head = Buffer.from(query.subarray(0, questionEnd));
    head[2] = 0x81;
    head[3] = texts ? 0x80 : 0x83; // NXDOMAIN for names the table doesn't know
    head.writeUInt16BE(1, 4);
    head.writeUInt16BE(texts?.length ?? 0, 6);
    head.writeUInt32BE(0, 8);
    const records = (texts ?? []).map((text) => {
      const bytes = Buffer.from(text, "utf8");
      const pieces: Buffer[] = [];
      for (let i = 0; i < bytes.length || i === 0; i += 255) {
        const piece = bytes.subarray(i, i + 255);
        pieces.push(Buffer.from([piece.length]), piece);
      }
      const data = Buffer.concat(pieces);
      const fixed = Buffer.from([0xc0, 0x0c, 0, 16, 0, 1, 0, 0, 0, 60, data.length >> 8, data.length & 0xff]);
      return Buffer.concat([fixed, data]);
    });
    return Buffer.concat([head, ...records]);
  }
}
