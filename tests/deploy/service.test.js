// The server started the way deploy/brindle.service starts it, without systemd (see
// start-as-unit): as the unit's user with no privileges, in /var/lib/brindle, with the whole file
// system read-only but data/. It serves and saves there, and can write nowhere else. Needs root
// to set that up; skipped otherwise.
'use strict';

const { SKIP } = require('./support');

if (process.getuid() !== 0) {
  console.log('# skipped: starting the server as the unit does needs root');
  process.exit(SKIP);
}

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  Child, brindleBinary, copySite, deployDir, form, formBody, freePort, removeDir, request, tempDir,
} = require('./support');

const startAsUnit = path.join(__dirname, 'start-as-unit');
const WORKDIR = '/var/lib/brindle';

let dir;
let unit;
let site;
let port;
let identity;
let server;

// A user and group ID that no account on this machine has, to stand for the service's user.
function unusedId() {
  const taken = new Set();
  for (const file of ['/etc/passwd', '/etc/group']) {
    for (const line of fs.readFileSync(file, 'utf8').split('\n')) taken.add(Number(line.split(':')[2]));
  }
  let id = 61000;
  while (taken.has(id)) id++;
  return id;
}

function chownTree(root, uid, gid) {
  fs.chownSync(root, uid, gid);
  for (const entry of fs.readdirSync(root, { withFileTypes: true })) {
    const full = path.join(root, entry.name);
    if (entry.isDirectory()) chownTree(full, uid, gid);
    else fs.chownSync(full, uid, gid);
  }
}

before(async () => {
  dir = tempDir('brindle-service-');
  unit = path.join(dir, 'brindle.service');
  const text = fs.readFileSync(path.join(deployDir, 'brindle.service'), 'utf8');
  fs.writeFileSync(unit, text.replace(/^ExecStart=\/usr\/bin\/brindle$/m, `ExecStart=${brindleBinary}`));
  assert.match(text, new RegExp(`^WorkingDirectory=${WORKDIR}$`, 'm'));
  assert.match(text, new RegExp(`^ReadWritePaths=${WORKDIR}/data$`, 'm'));

  port = await freePort();
  site = copySite(port);
  const id = unusedId();
  identity = { uid: id, gid: id };
  // All of it the service user's own: only the sandbox stands between it and the templates.
  chownTree(site, id, id);
  server = new Child(startAsUnit, [unit, '--site', site, '--user', `${id}:${id}`], { env: { PATH: process.env.PATH } });
  await server.waitForPort(port);
});

after(async () => {
  await server?.stop();
  removeDir(site);
  removeDir(dir);
});

// A file of /proc/PID as "Key: value" lines.
function procStatus(pid) {
  return Object.fromEntries(fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n')
    .filter(Boolean).map((line) => [line.slice(0, line.indexOf(':')), line.slice(line.indexOf(':') + 1).trim()]));
}

test('the server runs as the unit\'s user, without privileges, in the deployment folder', () => {
  // start-as-unit execs its way down to the server itself.
  assert.equal(fs.readFileSync(`/proc/${server.pid}/comm`, 'utf8').trim(), 'brindle');
  const status = procStatus(server.pid);
  assert.equal(status.Uid, Array(4).fill(identity.uid).join('\t'));
  assert.equal(status.Gid, Array(4).fill(identity.gid).join('\t'));
  assert.equal(status.Groups, '');
  assert.equal(status.NoNewPrivs, '1');
  for (const set of ['CapInh', 'CapPrm', 'CapEff', 'CapBnd', 'CapAmb']) {
    assert.equal(status[set], '0000000000000000', set);
  }

  const mounts = fs.readFileSync(`/proc/${server.pid}/mountinfo`, 'utf8').split('\n').map((line) => line.split(' '));
  const options = (point) => mounts.filter((m) => m[4] === point).at(-1)?.[5].split(',');
  assert.ok(options(WORKDIR)?.includes('ro'), `${WORKDIR} is read-only`);
  assert.ok(options(`${WORKDIR}/data`)?.includes('rw'), `${WORKDIR}/data is writable`);
  assert.ok(options('/')?.includes('ro'), '/ is read-only');
});

test('it serves the site and saves pages into data/', async () => {
  const view = await request({ port, tls: false, path: '/view/Welcome' });
  assert.equal(view.status, 200);

  const text = 'Saved by the service\r\n';
  const save = await request({
    port, tls: false, method: 'POST', path: '/save/Service', headers: form, body: formBody({ body: text }),
  });
  assert.equal(save.status, 302);
  assert.equal(save.headers.location, '/view/Service');
  const file = path.join(site, 'data', 'Service.txt');
  assert.equal(fs.readFileSync(file, 'utf8'), text);
  const stat = fs.statSync(file);
  assert.equal(stat.uid, identity.uid);
  assert.equal(stat.mode & 0o777, 0o600);
  assert.match((await request({ port, tls: false, path: '/view/Service' })).body.toString(), /Saved by the service/);
});

test('in its sandbox nothing but data/ and a private /tmp can be written', () => {
  const marker = `brindle-probe-${process.pid}`;
  const targets = [
    `${WORKDIR}/.env`, `${WORKDIR}/templates/home.html`, `${WORKDIR}/templates/${marker}`, `${WORKDIR}/${marker}`,
    `/etc/${marker}`, `/usr/local/${marker}`, `/var/cache/${marker}`,
    `${WORKDIR}/data/${marker}`, `/tmp/${marker}`,
  ];
  // Appends to each target in turn and reports what happened, one line each.
  const script = 'for f in "$@"; do if ( : >>"$f" ) 2>/dev/null; then echo "$f: written"; '
    + 'else echo "$f: refused"; fi; done';
  const user = `${identity.uid}:${identity.gid}`;
  const probe = spawnSync(startAsUnit,
    [unit, '--site', site, '--user', user, '--', '/bin/sh', '-c', script, 'probe', ...targets], { encoding: 'utf8' });
  assert.equal(probe.status, 0, probe.stderr);
  const writable = (target) => target.startsWith(`${WORKDIR}/data/`) || target.startsWith('/tmp/');
  const expected = targets.map((target) => `${target}: ${writable(target) ? 'written' : 'refused'}`);
  assert.deepEqual(probe.stdout.trim().split('\n'), expected);

  assert.ok(fs.existsSync(path.join(site, 'data', marker)), 'the write to data/ reached the site folder');
  assert.equal(fs.existsSync(path.join('/tmp', marker)), false, 'the sandbox\'s /tmp is its own');
  assert.equal(fs.readFileSync(path.join(site, '.env'), 'utf8'), `PORT=${port}\n`);
});
