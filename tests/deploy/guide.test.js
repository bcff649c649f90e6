// The commands of the deployment guide and of setup.sh that must lose nothing, run as written
// with the machine's folders moved into one of the test's and systemctl and curl played by the
// test: a backup and its restore, which swaps a checked copy in and keeps the live site until
// the restored one serves; and the install line setup.sh prints for root.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { guideSection, removeDir, repository, tempDir } = require('./support');

const TEST = { timeout: 60_000 };

// The sh block of the guide's "Backup and restore" that matches pattern.
function guideBlock(pattern) {
  const blocks = [...guideSection('Backup and restore').matchAll(/^```sh\n([\s\S]*?)^```$/gm)].map((m) => m[1]);
  const found = blocks.find((block) => pattern.test(block));
  assert.ok(found, `the guide has a block matching ${pattern}`);
  return found;
}
const backupBlock = guideBlock(/^tar -C \/var\/lib -cpf/m);
const restoreBlock = guideBlock(/-xpf "\$backup"/);
const servedBlock = guideBlock(/^curl /m);
const undoBlock = guideBlock(/mv \/var\/lib\/brindle\.old \/var\/lib\/brindle /);

// Stand-ins for programs, each logging its arguments to log; curl's exit status is CURL_STATUS.
function stubs(dir, log, programs) {
  fs.mkdirSync(dir);
  for (const [name, status] of Object.entries(programs)) {
    fs.writeFileSync(path.join(dir, name), `#!/bin/sh\necho "${name} $*" >>${log}\nexit ${status}\n`, { mode: 0o755 });
  }
}

// A machine of the test's own: /var/lib and /root under root, a live site in /var/lib/brindle.
class Machine {
  constructor() {
    this.root = tempDir('brindle-guide-');
    this.live = path.join(this.root, 'var/lib/brindle');
    this.log = path.join(this.root, 'calls.log');
    fs.mkdirSync(path.join(this.root, 'root'));
    for (const dir of ['templates', 'data/.history/Kept']) fs.mkdirSync(path.join(this.live, dir), { recursive: true });
    fs.writeFileSync(path.join(this.live, '.env'), 'PORT=8080\n');
    fs.writeFileSync(path.join(this.live, 'templates/base.html'), '<!doctype html>\n');
    this.write('Kept', 'before');
    fs.writeFileSync(path.join(this.live, 'data/.history/Kept/1.txt'), 'before');
    stubs(path.join(this.root, 'bin'), this.log, { systemctl: 0, curl: '${CURL_STATUS:-0}' });
    fs.writeFileSync(this.log, '');
  }

  write(title, text) {
    fs.writeFileSync(path.join(this.live, 'data', `${title}.txt`), text);
  }

  // What folder (relative to /var/lib) holds of the site: its files and their contents.
  contents(folder = 'brindle') {
    const top = path.join(this.root, 'var/lib', folder);
    if (!fs.existsSync(top)) return null;
    const files = {};
    for (const entry of fs.readdirSync(top, { recursive: true })) {
      const file = path.join(top, entry);
      if (fs.statSync(file).isFile()) files[entry] = fs.readFileSync(file, 'utf8');
    }
    return files;
  }

  // Runs script as a root shell would, with the guide's folders moved under root; its exit status
  // and the calls of systemctl and curl it made.
  run(script, { curlStatus = 0 } = {}) {
    const moved = script.replace(/\/var\/lib|\/root\//g, (p) => path.join(this.root, p) + (p.endsWith('/') ? '/' : ''));
    fs.writeFileSync(this.log, '');
    const ran = spawnSync('sh', ['-c', moved], {
      encoding: 'utf8', env: { PATH: `${path.join(this.root, 'bin')}:${process.env.PATH}`, CURL_STATUS: String(curlStatus) },
    });
    const calls = fs.readFileSync(this.log, 'utf8').split('\n').filter(Boolean).map((line) => line.split(' ').slice(0, 2).join(' '));
    return { status: ran.status, calls, stderr: ran.stderr };
  }

  remove() {
    removeDir(this.root);
  }
}

test('a restore swaps in the backup made before, and keeps the site it replaced until the restored one serves', TEST, () => {
  const m = new Machine();
  try {
    const before = m.contents();
    // In one shell, as an owner would: the backup's name is the one it was made under.
    const changes = `echo after >/var/lib/brindle/data/Kept.txt && echo new >/var/lib/brindle/data/New.txt\n`;
    const restored = m.run(backupBlock + changes + restoreBlock);
    assert.equal(restored.status, 0, restored.stderr);
    assert.deepEqual(restored.calls, ['systemctl stop', 'systemctl start']);
    assert.deepEqual(m.contents(), before);
    assert.equal(m.contents('brindle.old')['data/Kept.txt'], 'after\n');
    assert.equal(m.contents('brindle.old')['data/New.txt'], 'new\n');

    const served = m.run(servedBlock);
    assert.equal(served.status, 0, served.stderr);
    assert.deepEqual(served.calls, ['curl -sf']);
    assert.equal(m.contents('brindle.old'), null);
    assert.equal(m.contents('brindle.restore'), null);
    assert.deepEqual(m.contents(), before);
  } finally {
    m.remove();
  }
});

test('a restore that can\'t go ahead stops before the live site is touched', TEST, () => {
  const m = new Machine();
  try {
    const made = m.run(backupBlock + 'echo "$backup"');
    assert.equal(made.status, 0, made.stderr);
    const [tar] = fs.readdirSync(path.join(m.root, 'root')).filter((name) => name.endsWith('.tar'));
    assert.match(tar, /^brindle-\d{4}-\d\d-\d\d-\d{6}\.tar$/);
    const good = path.join(m.root, 'root', tar);
    const damaged = path.join(m.root, 'root', 'damaged.tar');
    fs.writeFileSync(damaged, fs.readFileSync(good).subarray(0, 3000));
    const other = path.join(m.root, 'root', 'other.tar');
    spawnSync('tar', ['-C', path.join(m.root, 'var/lib/brindle'), '-cpf', other, 'templates']);
    m.write('Kept', 'after');
    const live = m.contents();
    const cases = [
      { name: 'no backup named', backup: '' },
      { name: 'a dated name that is not the backup made', backup: '/root/brindle-2026-12-24.tar' },
      { name: 'a damaged backup', backup: damaged },
      { name: 'an archive that holds no site', backup: other },
    ];
    for (const c of cases) {
      const run = m.run(`backup=${c.backup}\n${restoreBlock}`);
      assert.notEqual(run.status, 0, c.name);
      assert.deepEqual(run.calls, [], `${c.name}: the service was never stopped`);
      assert.deepEqual(m.contents(), live, c.name);
      assert.equal(m.contents('brindle.old'), null, c.name);
    }
  } finally {
    m.remove();
  }
});

test('a restored site that doesn\'t serve leaves the old one, which goes back', TEST, () => {
  const m = new Machine();
  try {
    m.write('Kept', 'after');
    const live = m.contents();
    const run = m.run(`${backupBlock}echo lost >/var/lib/brindle/data/Kept.txt\n${restoreBlock}`);
    assert.equal(run.status, 0, run.stderr);
    const served = m.run(servedBlock, { curlStatus: 7 });
    assert.notEqual(served.status, 0);
    assert.equal(m.contents('brindle.old')['data/Kept.txt'], 'lost\n', 'the old site is kept');
    const undone = m.run(undoBlock);
    assert.equal(undone.status, 0, undone.stderr);
    assert.deepEqual(undone.calls, ['systemctl stop', 'systemctl start']);
    assert.deepEqual(m.contents(), { ...live, 'data/Kept.txt': 'lost\n' });
    assert.equal(m.contents('brindle.old'), null);
  } finally {
    m.remove();
  }
});

test('setup.sh tells a user without root the install line that no dialog stops', TEST, () => {
  const dir = tempDir('brindle-setup-');
  try {
    const log = path.join(dir, 'calls.log');
    // Every package missing, the user not root, and an apt-get that must not be run.
    stubs(path.join(dir, 'bin'), log, { 'dpkg-query': 1, 'apt-get': 1 });
    fs.writeFileSync(path.join(dir, 'bin', 'id'), '#!/bin/sh\necho 1000\n', { mode: 0o755 });
    const run = spawnSync('sh', [path.join(repository, 'setup.sh'), '--build'], {
      encoding: 'utf8', env: { PATH: `${path.join(dir, 'bin')}:${process.env.PATH}` },
    });
    assert.equal(run.status, 1, run.stderr);
    assert.match(run.stdout, /^ {2}apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y g\+\+ cmake /m);
    assert.doesNotMatch(fs.readFileSync(log, 'utf8'), /^apt-get/m, 'nothing was installed');
  } finally {
    removeDir(dir);
  }
});
