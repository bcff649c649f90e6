// Waiting and ports for the node tests (browser and deployment): everything on 127.0.0.1.
'use strict';

const net = require('node:net');

// How long one step of a test may wait.
const STEP_MS = 10_000;

// Resolves once check() is true; throws after limitMs, naming what it waited for.
async function poll(what, check, limitMs = STEP_MS) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out after ${limitMs} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// A port on 127.0.0.1 that was free a moment ago.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Whether host:port takes a connection within a second.
function accepts(port, host = '127.0.0.1') {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host });
    const done = (ok) => { socket.destroy(); resolve(ok); };
    socket.once('connect', () => done(true));
    socket.once('error', () => done(false));
    socket.setTimeout(1000, () => done(false));
  });
}

module.exports = { STEP_MS, poll, freePort, accepts };
