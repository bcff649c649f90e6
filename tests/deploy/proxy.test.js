// The site over HTTPS through Debian's nginx running deploy/nginx.conf, as visitors reach a
// deployed Brindle: pages, redirects, saves, the contact form, body sizes, and what the proxy
// hands on to the processes behind it.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const {
  Nginx, copySite, deployDir, fillSiteConfig, freePort, form, formBody, guideSection, makeCertificate, removeDir,
  request, requireProgram, startBrindle, tempDir, viewedText,
} = require('./support');
const { startRelay } = require('../e2e/relay');

const TEST = { timeout: 60_000 };

// Brindle's limit for a URL-encoded form body.
const FORM_LIMIT = 10485760;

let site;
let brindlePort;
let brindle;
let nginx;

before(async () => {
  const port = await freePort();
  brindlePort = port;
  site = copySite(port);
  brindle = await startBrindle(site, port, { environment: false });
  nginx = await Nginx.start({ upstreams: [`127.0.0.1:${port}`] });
});

after(async () => {
  await nginx?.stop();
  await brindle?.stop();
  removeDir(site);
});

const https = (options) => request({ port: nginx.httpsPort, ca: nginx.certificate.pem, ...options });
const resolved = (location) => new URL(location, nginx.origin()).href;
const page = (title) => path.join(site, 'data', `${title}.txt`);

test('a new page goes through view, edit, save and view again over HTTPS', TEST, async () => {
  const missing = await https({ path: '/view/Garden' });
  assert.equal(missing.status, 302);
  assert.equal(resolved(missing.headers.location), `${nginx.origin()}/edit/Garden`);

  const edit = await https({ path: '/edit/Garden' });
  assert.equal(edit.status, 200);
  assert.match(edit.headers['content-type'], /^text\/html/);
  assert.match(edit.body.toString(), /<form action="\/save\/Garden" method="post">/);
  assert.equal(edit.headers['strict-transport-security'], 'max-age=31536000');

  // What a browser sends from the text area: CR LF line breaks, markup, non-ASCII text.
  const text = 'Roses & <b>tulips</b>\r\n"Quoted" and \'single\'\r\n\r\n  Grüße, 50% off €5+tax  \r\n';
  const save = await https({ method: 'POST', path: '/save/Garden', headers: form, body: formBody({ body: text }) });
  assert.equal(save.status, 302);
  assert.equal(resolved(save.headers.location), `${nginx.origin()}/view/Garden`);
  assert.deepEqual(fs.readFileSync(page('Garden')), Buffer.from(text));

  const view = await https({ path: '/view/Garden' });
  assert.equal(view.status, 200);
  assert.equal(viewedText(view.body.toString()), text);
  assert.match(view.body.toString(), /Roses &amp; &lt;b&gt;tulips&lt;\/b&gt;/);
});

test('the feed links back to the site through the proxy\'s port', TEST, async () => {
  const saved = await https({ method: 'POST', path: '/save/Feed', headers: form, body: formBody({ body: 'fed' }) });
  assert.equal(saved.status, 302);
  const feed = (await https({ path: '/changes.atom' })).body.toString();
  const links = [...feed.matchAll(/href="([^"]*)"/g)].map((m) => m[1]);
  assert.ok(links.length >= 3, feed);
  for (const link of links) assert.ok(link.startsWith(`${nginx.origin()}/`), `${link} in\n${feed}`);
});

test('redirects name places on the HTTPS site', TEST, async () => {
  const cases = [
    { name: 'a folder without its slash', path: '/contact', status: 301, to: '/contact/' },
    { name: 'a path with dot segments', path: '/view/../view/Welcome', status: 301, to: '/view/Welcome' },
    { name: 'a page that does not exist yet', path: '/view/Nowhere', status: 302, to: '/edit/Nowhere' },
  ];
  for (const c of cases) {
    const res = await https({ path: c.path });
    assert.equal(res.status, c.status, c.name);
    assert.equal(resolved(res.headers.location), `${nginx.origin()}${c.to}`, c.name);
  }

  const plain = await request({
    port: nginx.httpPort, tls: false, path: '/view/Welcome?x=1', headers: { Host: 'localhost' },
  });
  assert.equal(plain.status, 301);
  assert.equal(plain.headers.location, 'https://localhost/view/Welcome?x=1');

  // But for certbot's challenges, answered over plain HTTP from the webroot.
  const challenges = path.join(nginx.webroot, '.well-known', 'acme-challenge');
  fs.mkdirSync(challenges, { recursive: true });
  fs.writeFileSync(path.join(challenges, 'token-1'), 'token-1.key');
  const challenge = (name) => request({ port: nginx.httpPort, tls: false, path: `/.well-known/acme-challenge/${name}` });
  const answered = await challenge('token-1');
  assert.equal(answered.status, 200);
  assert.equal(answered.body.toString(), 'token-1.key');
  assert.equal((await challenge('unknown')).status, 404);
});

test('the contact form over HTTPS: a delivered message, then one kept while the relay is down', TEST, async () => {
  const relay = await startRelay();
  try {
    const sent = await https({ method: 'POST', path: '/contact/post', headers: form,
      body: formBody({ email: 'ann@example.org', message: 'Hello through the proxy' }) });
    assert.equal(sent.status, 200);
    assert.match(sent.body.toString(), /<h1>Thank you<\/h1>/);
    const message = await relay.waitForMessage(0);
    assert.match(message.content, /Hello through the proxy/);
  } finally {
    await relay.close();
  }

  // Nothing listens on the relay's port now.
  const failed = await https({ method: 'POST', path: '/contact/post', headers: form,
    body: formBody({ email: 'ann@example.org', message: 'Nobody will read this' }) });
  assert.equal(failed.status, 202);
  assert.match(failed.body.toString(), /<title>Message kept/);
  assert.ok(brindle.running(), 'the server goes on after a failed delivery');
  assert.equal((await https({ path: '/' })).status, 200);
});

test('a form body as large as Brindle takes passes the proxy; a larger one is refused', TEST, async () => {
  const text = 'x'.repeat(FORM_LIMIT - 'body='.length);
  const largest = await https({ method: 'POST', path: '/save/Large', headers: form, body: `body=${text}` });
  assert.equal(largest.status, 302);
  assert.equal(fs.statSync(page('Large')).size, text.length);

  const larger = await https({ method: 'POST', path: '/save/Larger', headers: form, body: `body=${text}x` });
  assert.equal(larger.status, 413);
  assert.equal(fs.existsSync(page('Larger')), false);
});

// An upstream that records every request it gets, with the connection it came on, and answers
// each with a short 200.
class RecordingUpstream {
  static async start() {
    const upstream = new RecordingUpstream();
    await new Promise((resolve, reject) => {
      upstream.server.once('error', reject);
      upstream.server.listen(0, '127.0.0.1', resolve);
    });
    upstream.port = upstream.server.address().port;
    return upstream;
  }

  constructor() {
    this.requests = [];
    this.sockets = new Set();
    let connections = 0;
    this.server = net.createServer((socket) => {
      const connection = connections++;
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
      socket.on('error', () => {});
      let buffered = Buffer.alloc(0);
      socket.on('data', (chunk) => {
        buffered = Buffer.concat([buffered, chunk]);
        for (;;) {
          const end = buffered.indexOf('\r\n\r\n');
          if (end < 0) return;
          const [line, ...fields] = buffered.subarray(0, end).toString('latin1').split('\r\n');
          const headers = {};
          for (const field of fields) {
            const colon = field.indexOf(':');
            headers[field.slice(0, colon).toLowerCase()] = field.slice(colon + 1).trim();
          }
          const length = Number(headers['content-length'] || 0);
          if (buffered.length < end + 4 + length) return;
          buffered = buffered.subarray(end + 4 + length);
          this.requests.push({ connection, line, headers });
          socket.write('HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nok\n');
        }
      });
    });
  }

  async close() {
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

test('nginx hands every request on over kept-alive HTTP/1.1 connections, with the visitor\'s Host and port', TEST, async () => {
  const upstream = await RecordingUpstream.start();
  const proxy = await Nginx.start({ upstreams: [`127.0.0.1:${upstream.port}`] });
  try {
    // Paths a web server might answer by itself; each on a new visitor connection.
    const targets = ['/', '/index.html', '/index.nginx-debian.html', '/50x.html', '/favicon.ico', '/view/Welcome'];
    for (const target of targets) {
      const res = await request({ port: proxy.httpsPort, ca: proxy.certificate.pem, path: target });
      assert.equal(res.body.toString(), 'ok\n', target);
    }
    const saved = await request({ port: proxy.httpsPort, ca: proxy.certificate.pem, method: 'POST',
      path: '/save/Welcome', headers: form, body: 'body=hi' });
    assert.equal(saved.body.toString(), 'ok\n');

    const seen = upstream.requests;
    assert.deepEqual(seen.map((r) => r.line), [
      ...targets.map((target) => `GET ${target} HTTP/1.1`), 'POST /save/Welcome HTTP/1.1',
    ]);
    for (const r of seen) {
      assert.equal(r.headers.host, `localhost:${proxy.httpsPort}`, r.line);
      assert.equal(r.headers.connection, undefined, `${r.line}: no Connection header, so it stays open`);
      assert.equal(r.headers['x-forwarded-proto'], 'https', r.line);
      assert.equal(r.headers['x-forwarded-for'], '127.0.0.1', r.line);
    }
    assert.deepEqual(new Set(seen.map((r) => r.connection)), new Set([0]), 'one upstream connection for all');
  } finally {
    await proxy.stop();
    await upstream.close();
  }
});

test('past its limits the proxy answers 429 to contact posts, logins, saves and reverts, and the relay hears no more', TEST, async () => {
  // A proxy of the test's own: its counts start from nothing.
  const proxy = await Nginx.start({ upstreams: [`127.0.0.1:${brindlePort}`] });
  const relay = await startRelay();
  try {
    const send = (method = 'POST') => request({ port: proxy.httpsPort, ca: proxy.certificate.pem, method,
      path: '/contact/post', headers: form, body: formBody({ email: 'a@b.example', message: 'flood' }) });
    const statuses = [];
    for (let i = 0; i < 8; i++) statuses.push((await send()).status);
    const passed = statuses.filter((status) => status === 200).length;
    assert.ok(passed >= 1 && passed <= 6, `${passed} of 8 posts passed: ${statuses}`);
    assert.deepEqual(statuses, [...Array(passed).fill(200), ...Array(8 - passed).fill(429)]);
    // Every method counts: any request to /contact/post sends a message.
    assert.equal((await send('GET')).status, 429);
    await relay.waitForMessage(passed - 1);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(relay.messages.length, passed, 'the relay got one message for each post that passed, and no more');

    // The contact page itself, and other pages, are not limited.
    const page = await request({ port: proxy.httpsPort, ca: proxy.certificate.pem, path: '/contact/' });
    assert.equal(page.status, 200);

    const login = () => request({ port: proxy.httpsPort, ca: proxy.certificate.pem, method: 'POST',
      path: '/login/', headers: form, body: formBody({ password: 'guess', next: '/' }) });
    const logins = [];
    for (let i = 0; i < 12; i++) logins.push((await login()).status);
    assert.equal(logins[0], 200, 'the first login posts reach Brindle (an open site: its home page)');
    assert.equal(logins.at(-1), 429, `${logins}`);
    const loginPage = await request({ port: proxy.httpsPort, ca: proxy.certificate.pem, path: '/login/' });
    assert.equal(loginPage.status, 200, 'the login page itself is not limited');

    // Saves and reverts share one limit: each adds to the disk for good.
    const save = (i) => request({ port: proxy.httpsPort, ca: proxy.certificate.pem, method: 'POST',
      path: '/save/Flood', headers: form, body: formBody({ body: `flood ${i}` }) });
    const saves = [];
    for (let i = 0; i < 14; i++) saves.push((await save(i)).status);
    const saved = saves.filter((status) => status === 302).length;
    assert.ok(saved >= 1 && saved <= 12, `${saved} of 14 saves passed: ${saves}`);
    assert.deepEqual(saves, [...Array(saved).fill(302), ...Array(14 - saved).fill(429)]);
    const revert = await request({ port: proxy.httpsPort, ca: proxy.certificate.pem, method: 'POST',
      path: '/revert/Flood', headers: form, body: formBody({ rev: 'any' }) });
    assert.equal(revert.status, 429);
    assert.equal((await request({ port: proxy.httpsPort, ca: proxy.certificate.pem, path: '/view/Flood' })).status, 200,
      'views are not limited');
  } finally {
    await relay.close();
    await proxy.stop();
  }
});

// nginx -t, in dir, of an http block that includes files.
function nginxCheck(dir, files) {
  const main = path.join(dir, 'nginx.conf');
  fs.writeFileSync(main, [`pid ${dir}/nginx.pid;`, 'events {}', 'http {',
    ...files.map((file) => `  include ${file};`), '}', ''].join('\n'));
  return spawnSync(requireProgram('nginx'), ['-t', '-q', '-p', dir, '-c', main, '-e', path.join(dir, 'error.log')],
    { encoding: 'utf8' });
}

// The guide's self-signed trial in section: its openssl and sed commands as they are, with the
// paths they write (moved, from the guide's to the test's) in a folder of the test's; the proxy
// file they point at the certificate passes nginx -t.
function selfSignedTrial(section, config, moved) {
  const dir = tempDir('brindle-self-signed-');
  try {
    const steps = guideSection(section);
    const openssl = /^\s*(openssl req .*)$/m.exec(steps);
    const sed = /^\s*(sed -i .*ssl_certificate_key.*)$/m.exec(steps);
    assert.ok(openssl && sed, `${section}: a self-signed certificate, and the proxy file pointed at it`);
    const paths = Object.fromEntries(Object.entries(moved).map(([from, name]) => [from, path.join(dir, name)]));
    const inDir = (command) => Object.entries(paths).reduce((text, [from, to]) => text.replaceAll(from, to), command);
    const site = paths[Object.keys(moved).find((from) => from.startsWith('/etc/nginx/'))];
    fs.writeFileSync(site, config);
    for (const command of [openssl[1], sed[1]]) {
      const run = spawnSync('sh', ['-ec', inDir(command)], { encoding: 'utf8' });
      assert.equal(run.status, 0, `${command}\n${run.stderr}`);
    }
    const [cert, key] = Object.values(paths).filter((file) => file !== site);
    const text = fs.readFileSync(site, 'utf8');
    assert.ok(text.includes(`\n    ssl_certificate ${cert};\n`), text);
    assert.ok(text.includes(`\n    ssl_certificate_key ${key};\n`), text);
    const checked = nginxCheck(dir, [site]);
    assert.equal(checked.status, 0, checked.stderr);
  } finally {
    removeDir(dir);
  }
}

test('the guide\'s self-signed trial: the certificate step 5 makes is where step 6 points the proxy file', TEST, async () => {
  selfSignedTrial('Step by step', fs.readFileSync(path.join(deployDir, 'nginx.conf'), 'utf8'), {
    '/etc/ssl/certs/brindle.pem': 'brindle.pem', '/etc/ssl/private/brindle.key': 'brindle.key',
    '/etc/nginx/sites-available/brindle': 'brindle.conf',
  });
});

test('the second site\'s self-signed trial points its own proxy file at its own certificate', TEST, async () => {
  selfSignedTrial('Two sites on one machine', secondSiteConfig(), {
    '/etc/ssl/certs/blog.pem': 'blog.pem', '/etc/ssl/private/blog.key': 'blog.key',
    '/etc/nginx/sites-available/blog': 'blog.conf',
  });
});

// The proxy file of a second site, made by the sed command of docs/deploy.md ("Two sites on one
// machine") from the shipped file.
function secondSiteConfig() {
  const command = /^sed -e [\s\S]*?\/usr\/share\/brindle\/nginx\.conf >\S+$/m.exec(guideSection('Two sites on one machine'));
  assert.ok(command, 'the section makes the proxy file with sed');
  const script = command[0].replace('/usr/share/brindle/nginx.conf', path.join(deployDir, 'nginx.conf'))
    .replace(/ >\S+$/, '');
  const made = spawnSync('sh', ['-ec', script], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  return made.stdout;
}

test('a second site\'s proxy file, renamed as the deployment guide says, passes nginx -t beside the first', TEST, async () => {
  const dir = tempDir('brindle-two-sites-');
  try {
    const { cert, key } = makeCertificate(dir);
    const shipped = fs.readFileSync(path.join(deployDir, 'nginx.conf'), 'utf8');
    const second = secondSiteConfig();
    assert.doesNotMatch(second, /^[^#]*brindle_/m, 'no name of the first site is left');
    assert.match(second, /^\s*server 127\.0\.0\.1:8090;$/m, 'the second site has a port of its own');
    const sites = [shipped, second.replace('server 127.0.0.1:8090;', 'server 127.0.0.1:8080;')];
    const files = [];
    for (const [i, text] of sites.entries()) {
      const file = path.join(dir, `site${i}.conf`);
      fs.writeFileSync(file, fillSiteConfig(text, {
        httpPort: await freePort(), httpsPort: await freePort(), upstreams: [`127.0.0.1:${8090 + i}`],
        serverName: `site${i}.localhost`, cert, key, webroot: dir,
      }));
      files.push(file);
    }
    const both = nginxCheck(dir, files);
    assert.equal(both.status, 0, both.stderr);
    // And the check has teeth: the shipped file twice fails.
    assert.notEqual(nginxCheck(dir, [files[0], files[0]]).status, 0);
  } finally {
    removeDir(dir);
  }
});
