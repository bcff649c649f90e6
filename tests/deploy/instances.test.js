// Several Brindle processes on one site folder behind nginx's round-robin upstream: concurrent
// saves and views through the proxy never show a torn or mixed page, no process loses another's
// revision, and once the saving stops every process shows the last save of each page, which is
// its newest revision.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const {
  Nginx, chooser, copySite, freePort, form, formBody, removeDir, request, startBrindle, viewedText,
} = require('./support');

const INSTANCES = 3;
const CLIENTS = 12;
const ROUNDS = 15;
const TITLES = ['Alpha', 'Bravo', 'Charlie', 'Delta'];

let site;
let ports = [];
const servers = [];
let nginx;

before(async () => {
  ports = [];
  for (let i = 0; i < INSTANCES; i++) ports.push(await freePort());
  site = copySite(ports[0]);
  for (const port of ports) servers.push(await startBrindle(site, port));
  // Many saves from one address: without the proxy's limit on saves, which the proxy test covers.
  nginx = await Nginx.start({ upstreams: ports.map((port) => `127.0.0.1:${port}`), workers: 2, saveLimit: false });
});

after(async () => {
  await nginx?.stop();
  for (const server of servers) await server.stop();
  removeDir(site);
});

// A page text that names its page, client and round on every line, of a length that varies
// from a line to a few hundred kilobytes: a torn or mixed read cannot pass for a saved text.
function textFor(title, client, round) {
  const line = `${title} client ${client} round ${round} `.padEnd(63, '.') + '\n';
  const lines = 1 + ((client * 7919 + round * 104729 + title.length * 31) % 4000);
  return line.repeat(lines);
}

// The texts of a page's revisions, oldest first (their file names begin with their time).
function revisionTexts(title) {
  const folder = path.join(site, 'data', '.history', title);
  return fs.readdirSync(folder).filter((name) => !name.startsWith('.') && name.endsWith('.txt'))
    .sort().map((name) => fs.readFileSync(path.join(folder, name), 'utf8'));
}

test('concurrent saves and views through the proxy show whole saved texts only; the last save wins everywhere', {
  timeout: 240_000,
}, async () => {
  const agent = new https.Agent({ keepAlive: true, maxSockets: CLIENTS });
  const viaProxy = (options) => request({ port: nginx.httpsPort, ca: nginx.certificate.pem, agent, ...options });
  const save = (title, text) => viaProxy({
    method: 'POST', path: `/save/${title}`, headers: form, body: formBody({ body: text }),
  });
  const view = async (options) => {
    const res = await request(options);
    assert.equal(res.status, 200, `${options.path}: ${res.body}`);
    return viewedText(res.body.toString());
  };

  try {
    // Every text that may be on disk for each page: a text counts from the moment its save is sent.
    const sent = new Map(TITLES.map((title) => [title, new Set()]));
    const answered = new Map(TITLES.map((title) => [title, new Set()]));
    for (const title of TITLES) {
      const text = textFor(title, 'first', 0);
      sent.get(title).add(text);
      assert.equal((await save(title, text)).status, 302);
    }

    let views = 0;
    const client = async (id) => {
      const choose = chooser(id + 1);
      for (let round = 0; round < ROUNDS; round++) {
        const title = TITLES[choose(TITLES.length)];
        const text = textFor(title, id, round);
        sent.get(title).add(text);
        const res = await save(title, text);
        assert.equal(res.status, 302, `save of ${title}: ${res.body}`);
        answered.get(title).add(text);
        assert.equal(res.headers.location, `/view/${title}`);
        for (let i = 0; i < 2; i++) {
          const shown = TITLES[choose(TITLES.length)];
          const body = await view({ port: nginx.httpsPort, ca: nginx.certificate.pem, agent, path: `/view/${shown}` });
          assert.ok(sent.get(shown).has(body), `the view of ${shown} shows a text nobody saved: `
            + `${JSON.stringify(body?.slice(0, 80))}… (${body?.length} bytes)`);
          views++;
        }
      }
    };
    await Promise.all(Array.from({ length: CLIENTS }, (_, id) => client(id)));
    assert.equal(views, CLIENTS * ROUNDS * 2);

    // The requests were shared out among all the processes.
    const served = new Set(nginx.upstreamsServed());
    assert.deepEqual([...served].sort(), ports.map((port) => `127.0.0.1:${port}`).sort());

    // After the storm every process shows what the page file holds, one of the saved texts.
    for (const title of TITLES) {
      const onDisk = fs.readFileSync(path.join(site, 'data', `${title}.txt`), 'utf8');
      assert.ok(sent.get(title).has(onDisk), `${title}.txt holds a text nobody saved`);
      const revisions = revisionTexts(title);
      assert.equal(revisions.at(-1), onDisk, `${title}.txt is not its newest revision`);
      for (const text of answered.get(title)) {
        assert.ok(revisions.includes(text), `a save of ${title} that answered is not in its history`);
      }
      for (const port of ports) {
        assert.equal(await view({ port, tls: false, path: `/view/${title}` }), onDisk, `${title} on :${port}`);
      }
    }

    // The last save of each page, whichever process takes it, is what every process shows next.
    for (const [i, title] of TITLES.entries()) {
      const last = textFor(title, 'last', i);
      assert.equal((await save(title, last)).status, 302);
      for (const port of ports) {
        assert.equal(await view({ port, tls: false, path: `/view/${title}` }), last, `${title} on :${port}`);
      }
      for (let k = 0; k < INSTANCES; k++) {
        const shown = await view({ port: nginx.httpsPort, ca: nginx.certificate.pem, agent, path: `/view/${title}` });
        assert.equal(shown, last, `${title} through the proxy`);
      }
    }

    // No save left a temporary file behind (the history and the index keep folders of their own).
    const pages = ['Welcome.txt', ...TITLES.map((t) => `${t}.txt`)];
    assert.deepEqual(fs.readdirSync(path.join(site, 'data')).filter((n) => !n.startsWith('.')).sort(),
      pages.sort());
    for (const title of TITLES) {
      const left = fs.readdirSync(path.join(site, 'data', '.history', title)).filter((n) => n.endsWith('.tmp'));
      assert.deepEqual(left, [], `temporary files left in the history of ${title}`);
    }
    for (const server of servers) assert.ok(server.running(), `the process on ${server.pid} still runs`);
  } finally {
    agent.destroy();
  }
});
