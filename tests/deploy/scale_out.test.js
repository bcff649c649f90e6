// Three Brindle processes on one site folder behind the shipped nginx, under a mixed load: saves
// of the same and of different pages, reverts, searches, and contact posts while the relay goes
// down and comes up again. Afterwards every save that answered 302 is in the history and the
// change log exactly once, each page file is its newest revision, every process's search finds
// each page's newest text, and every message reached the relay exactly once. The relay listens on
// localhost:587, so this runs as root or where unprivileged processes may take that port.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const {
  SKIP, Nginx, chooser, copySite, form, formBody, freePort, poll, removeDir, request, startBrindle,
} = require('./support');
const { startRelay, PORT: RELAY_PORT } = require('../e2e/relay');

const lowestFreePort = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_unprivileged_port_start', 'utf8'));
if (process.getuid() !== 0 && lowestFreePort > RELAY_PORT) {
  console.log(`skipped: the relay needs port ${RELAY_PORT}: run as root or lower ip_unprivileged_port_start`);
  process.exit(SKIP);
}

const INSTANCES = 3;
const CLIENTS = 8;
const ROUNDS = 40;
const TITLES = ['Alpha', 'Bravo', 'Charlie', 'Delta'];
// How long the relay stays up, then down, in turn while the load runs.
const RELAY_TURN_MS = 400;

let site;
let relay;
let nginx;
const ports = [];
const servers = [];

before(async () => {
  for (let i = 0; i < INSTANCES; i++) ports.push(await freePort());
  site = copySite(ports[0]);
  // Kept messages are tried again after a second, not a minute.
  fs.appendFileSync(path.join(site, '.env'), 'BRINDLE_MAIL_RETRY_SECONDS=1\n');
  relay = await startRelay();
  for (const port of ports) servers.push(await startBrindle(site, port));
  // One client address sends all of it: without the proxy's limits on saves and messages, which
  // the proxy test covers.
  nginx = await Nginx.start({
    upstreams: ports.map((port) => `127.0.0.1:${port}`), workers: 2, saveLimit: false, contactLimit: false,
  });
});

after(async () => {
  await nginx?.stop();
  for (const server of servers) await server.stop();
  await relay?.close();
  removeDir(site);
});

// A word no other text holds, for the search to find: letters and digits only.
const wordFor = (kind, client, round) => `${kind}c${client}r${round}z`;

// The revisions of title on disk, oldest first (their names begin with their time).
function revisions(title) {
  const folder = path.join(site, 'data', '.history', title);
  return fs.readdirSync(folder).filter((name) => !name.startsWith('.') && name.endsWith('.txt')).sort()
    .map((name) => ({ id: name.slice(0, -'.txt'.length), text: fs.readFileSync(path.join(folder, name), 'utf8') }));
}

// How often each revision id of title is listed in the change log ("id title bytes" a line).
function loggedIds(title) {
  const counts = new Map();
  for (const line of fs.readFileSync(path.join(site, 'data', '.history', 'changes.log'), 'utf8').split('\n')) {
    const [id, logged] = line.split(' ');
    if (logged === title) counts.set(id, (counts.get(id) || 0) + 1);
  }
  return counts;
}

// The titles a search page lists.
const foundTitles = (html) => [...html.matchAll(/<li><a href="\/view\/([A-Za-z0-9]+)">/g)].map((m) => m[1]);

test('three processes behind nginx lose, double and mix up nothing under mixed load', { timeout: 90_000 }, async (t) => {
  const agent = new https.Agent({ keepAlive: true, maxSockets: CLIENTS });
  const viaProxy = (options) => request({ port: nginx.httpsPort, ca: nginx.certificate.pem, agent, ...options });
  const post = (target, fields) => viaProxy({ method: 'POST', path: target, headers: form, body: formBody(fields) });

  try {
    // Each page starts with a text of its own, the one reverts go back to.
    const seeds = new Map();
    for (const title of TITLES) {
      const text = `${title} ${wordFor('first', 0, 0)}\n`;
      assert.equal((await post(`/save/${title}`, { body: text })).status, 302);
      seeds.set(title, { id: revisions(title).at(-1).id, text });
    }

    const saved = new Map(TITLES.map((title) => [title, []])); // texts whose save answered 302
    const messages = []; // the words of the messages posted
    const statuses = { kept: 0, sent: 0, reverts: 0, searches: 0 };
    // One message with the relay down and one with it up, whenever the load's own posts fall.
    const postMessage = async (word) => {
      const res = await post('/contact/post', { email: 'ann@example.org', message: `Hello ${word}` });
      assert.ok(res.status === 200 || res.status === 202, `contact post: ${res.status} ${res.body}`);
      statuses[res.status === 200 ? 'sent' : 'kept']++;
      messages.push(word);
      return res.status;
    };
    relay.stopListening();
    assert.equal(await postMessage(wordFor('mail', CLIENTS, 0)), 202, 'a message kept while the relay is down');
    await poll('the relay to listen again', () => relay.start().then(() => true, () => false));
    assert.equal(await postMessage(wordFor('mail', CLIENTS, 1)), 200, 'a message sent while the relay is up');
    const client = async (id) => {
      const choose = chooser(id + 1);
      for (let round = 0; round < ROUNDS; round++) {
        const title = TITLES[choose(TITLES.length)];
        const action = choose(10);
        if (action < 5) {
          const text = `${title} ${wordFor('save', id, round)}\n` + 'a line of the page\n'.repeat(choose(500));
          const res = await post(`/save/${title}`, { body: text });
          assert.equal(res.status, 302, `save of ${title}: ${res.body}`);
          saved.get(title).push(text);
        } else if (action < 6) {
          const res = await post(`/revert/${title}`, { rev: seeds.get(title).id });
          assert.equal(res.status, 302, `revert of ${title}: ${res.body}`);
          statuses.reverts++;
        } else if (action < 8) {
          const res = await viaProxy({ path: `/search/?q=${wordFor('save', choose(CLIENTS), choose(round + 1))}` });
          assert.equal(res.status, 200, `search: ${res.body}`);
          statuses.searches++;
        } else {
          await postMessage(wordFor('mail', id, round));
        }
      }
    };

    // The relay goes down and up again in turn until the clients are done, then stays up.
    let loading = true;
    const flapping = (async () => {
      while (loading) {
        await new Promise((resolve) => setTimeout(resolve, RELAY_TURN_MS));
        relay.stopListening();
        await new Promise((resolve) => setTimeout(resolve, RELAY_TURN_MS));
        await poll('the relay to listen again', () => relay.start().then(() => true, () => false));
      }
    })();
    await Promise.all(Array.from({ length: CLIENTS }, (_, id) => client(id)));
    loading = false;
    await flapping;
    t.diagnostic(`saves ${[...saved.values()].flat().length}, ${JSON.stringify(statuses)}`);
    assert.ok(statuses.kept > 0 && statuses.sent > 0, `messages sent at once and kept: ${JSON.stringify(statuses)}`);
    assert.ok(statuses.reverts > 0 && statuses.searches > 0, JSON.stringify(statuses));
    const served = new Set(nginx.upstreamsServed());
    assert.deepEqual([...served].sort(), ports.map((port) => `127.0.0.1:${port}`).sort());

    for (const title of TITLES) {
      const all = revisions(title);
      const logged = loggedIds(title);
      for (const { id } of all) assert.equal(logged.get(id), 1, `${title} revision ${id} in the change log`);
      for (const text of saved.get(title)) {
        const holding = all.filter((revision) => revision.text === text);
        assert.equal(holding.length, 1, `a save of ${title} that answered 302 in its history`);
      }
      const onDisk = fs.readFileSync(path.join(site, 'data', `${title}.txt`), 'utf8');
      assert.equal(onDisk, all.at(-1).text, `${title}.txt is its newest revision`);
      assert.ok(onDisk === seeds.get(title).text || saved.get(title).includes(onDisk), `${title}.txt holds a text saved`);
    }

    // Every process's index finds each page's newest text, once it has caught up.
    for (const title of TITLES) {
      const newest = revisions(title).at(-1).text.split(/\s/)[1];
      for (const port of ports) {
        await poll(`:${port} to find ${newest} in ${title}`, async () => {
          const res = await request({ port, tls: false, path: `/search/?q=${newest}` });
          return res.status === 200 && foundTitles(res.body.toString()).includes(title);
        });
      }
    }

    // Every message reaches the relay once the outbox is empty, each exactly once.
    const outbox = path.join(site, 'data', '.outbox');
    await poll('the outbox to empty', () => !fs.existsSync(outbox)
      || fs.readdirSync(outbox).filter((name) => name.endsWith('.mail')).length === 0, 30_000);
    const arrived = relay.messages.map((m) => /Hello (mailc\d+r\d+z)/.exec(m.content)?.[1]);
    assert.deepEqual([...arrived].sort(), [...messages].sort(), 'each message delivered exactly once');

    for (const server of servers) assert.ok(server.running(), `the process ${server.pid} still runs`);
  } finally {
    agent.destroy();
  }
});
