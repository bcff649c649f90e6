// A small SMTP relay for the browser tests. It stands where the server's compiled-in relay
// (localhost:587) points, accepts every message and keeps it. It runs inside the test process,
// so closing it is what stops it.
'use strict';

const net = require('node:net');

const PORT = 587;

// Undoes the dot-stuffing of a message's data, given without its end line ".\r\n".
function unstuff(data) {
  return data.split('\r\n').map((line) => (line.startsWith('.') ? line.slice(1) : line)).join('\r\n');
}

class Relay {
  constructor() {
    this.messages = []; // { mail, rcpt: [...], content } as received, content with CR LF
    this.sockets = new Set();
    this.listeners = [];
    this.arrivals = [];
  }

  // Listens on 127.0.0.1:587, and on ::1:587 too when that is free, since the server tries
  // ::1 first for "localhost".
  async start() {
    this.listeners.push(await this.listen('127.0.0.1'));
    try {
      this.listeners.push(await this.listen('::1'));
    } catch {
      // No IPv6 loopback here, or the port is taken on it: the server falls back to 127.0.0.1.
    }
    return this;
  }

  listen(host) {
    return new Promise((resolve, reject) => {
      const server = net.createServer((socket) => this.serve(socket));
      server.once('error', reject);
      server.listen({ host, port: PORT, ipv6Only: host === '::1', exclusive: true }, () => {
        server.off('error', reject);
        resolve(server);
      });
    });
  }

  serve(socket) {
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    socket.on('error', () => {});
    const say = (reply) => socket.write(`${reply}\r\n`);
    let buffered = '';
    let envelope = { mail: '', rcpt: [] };
    let inData = false;

    say('220 relay.test ready');
    socket.setEncoding('latin1'); // bytes stay bytes until a message is complete
    socket.on('data', (chunk) => {
      buffered += chunk;
      for (;;) {
        if (inData) {
          // The end line ".\r\n" comes first or right after a line's CR LF.
          const at = buffered.startsWith('.\r\n') ? -2 : buffered.indexOf('\r\n.\r\n');
          if (at === -1) return;
          const data = buffered.slice(0, at + 2);
          buffered = buffered.slice(at + 5);
          inData = false;
          const content = Buffer.from(unstuff(data), 'latin1').toString('utf8');
          this.arrive({ ...envelope, content });
          envelope = { mail: '', rcpt: [] };
          say('250 2.0.0 queued');
          continue;
        }
        const lineEnd = buffered.indexOf('\r\n');
        if (lineEnd < 0) return;
        const line = buffered.slice(0, lineEnd);
        buffered = buffered.slice(lineEnd + 2);
        const verb = line.slice(0, 4).toUpperCase();
        if (verb === 'EHLO') say('250-relay.test greets you\r\n250 8BITMIME');
        else if (verb === 'HELO') say('250 relay.test');
        else if (verb === 'MAIL') { envelope.mail = line; say('250 2.1.0 sender ok'); }
        else if (verb === 'RCPT') { envelope.rcpt.push(line); say('250 2.1.5 recipient ok'); }
        else if (verb === 'DATA') { inData = true; say('354 end data with <CR><LF>.<CR><LF>'); }
        else if (verb === 'RSET' || verb === 'NOOP') say('250 ok');
        else if (verb === 'QUIT') { say('221 2.0.0 bye'); socket.end(); return; }
        else say('502 5.5.2 command not recognised');
      }
    });
  }

  arrive(message) {
    this.messages.push(message);
    for (const wake of this.arrivals.splice(0)) wake();
  }

  // The message number index (0 is the first), once it has come; rejects after limitMs.
  async waitForMessage(index, limitMs = 5000) {
    const deadline = Date.now() + limitMs;
    while (this.messages.length <= index) {
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`the relay received ${this.messages.length} message(s), waited for #${index}`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.arrivals.push(() => { clearTimeout(timer); resolve(); });
      });
    }
    return this.messages[index];
  }

  // Takes no more connections, as a relay that is down, while the sessions under way end as
  // they would: a message the relay took is answered, so its sender never sends it again.
  // start() listens again.
  stopListening() {
    for (const server of this.listeners) server.close();
    this.listeners = [];
  }

  async close() {
    for (const socket of this.sockets) socket.destroy();
    await Promise.all(this.listeners.map((server) => new Promise((resolve) => server.close(resolve))));
    this.listeners = [];
  }
}

async function startRelay() {
  return new Relay().start();
}

module.exports = { startRelay, PORT };
