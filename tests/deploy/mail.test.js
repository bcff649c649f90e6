// The mail recipe of docs/deploy.md ("Receiving contact mail"), as tested as a site owner would
// live with it: its commands set up a postfix of the test's own, from Debian's packaged
// configuration; the server as built by default hands it a contact message on localhost:587; and
// the message arrives, for the aliased address, at the smarthost (an SMTP server of the test's
// that keeps what it gets in a mailbox). All of it runs in a network namespace of its own, where
// port 587 is free whatever the machine runs, so it takes no turn with the relay tests. Root
// only (postfix's master and the namespace need it); skipped otherwise.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  SKIP, Child, copySite, form, formBody, freePort, guideSection, poll, removeDir, request, requireProgram,
  startBrindle, tempDir,
} = require('./support');

const INSIDE = 'BRINDLE_MAIL_TEST_NAMESPACE';
const POSTFIX_DAEMONS = '/usr/lib/postfix/sbin';
const PACKAGED = '/usr/share/postfix';

if (process.getuid() !== 0) {
  console.log('skipped: postfix and a network namespace need root');
  process.exit(SKIP);
}
if (!process.env[INSIDE]) {
  // Again, in a new network namespace whose loopback is up.
  const run = spawnSync(requireProgram('unshare'), ['--net', '--', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh',
    process.execPath, __filename], { stdio: 'inherit', env: { ...process.env, [INSIDE]: '1' }, timeout: 240_000 });
  process.exit(run.status ?? 1);
}

// The first sh block of the mail section of docs/deploy.md.
function recipe() {
  const block = /^```sh\n([\s\S]*?)^```$/m.exec(guideSection('Receiving contact mail'));
  assert.ok(block, 'the mail section has a sh block');
  return block[1];
}

// The recipe's commands for the instance in conf: its files in place of /etc's, the smarthost
// the test's, the package's installation and the system's service left out. Each replaced text
// must be there: a recipe that stops matching fails here.
function forInstance(commands, conf, smarthost) {
  const replacements = [
    [/^(DEBIAN_FRONTEND=\S+ )?apt-get .*\n/gm, ''],
    [/^systemctl .*\n/gm, ''],
    [/\/etc\/postfix\//g, `${conf}/`],
    [/\/etc\/aliases\b/g, `${conf}/aliases`],
    [/\bpostconf /g, `postconf -c ${conf} `],
    [/\bpostmap /g, `postmap -c ${conf} `],
    [/\bnewaliases\b/g, `postalias -c ${conf} ${conf}/aliases`],
    [/\[smtp\.example\.net\]:587/g, `[127.0.0.1]:${smarthost}`],
  ];
  let text = commands;
  for (const [pattern, replacement] of replacements) {
    assert.match(text, pattern, `the recipe has ${pattern}`);
    text = text.replace(pattern, replacement);
  }
  return text;
}

let dir;
const children = [];

before(() => {
  dir = tempDir('brindle-mail-');
  fs.chmodSync(dir, 0o755); // postfix's processes run as postfix and must reach their folders
});

after(async () => {
  for (const child of children.reverse()) await child.stop('SIGTERM');
  removeDir(dir);
});

// The messages in the Maildir at folder, as text.
function mailbox(folder) {
  const fresh = path.join(folder, 'new');
  if (!fs.existsSync(fresh)) return [];
  return fs.readdirSync(fresh).map((name) => fs.readFileSync(path.join(fresh, name), 'utf8'));
}

test('with the recipe\'s postfix, a contact message reaches the aliased address through the smarthost', async () => {
  const postconf = requireProgram('postconf');
  const conf = path.join(dir, 'etc');
  fs.mkdirSync(conf);
  fs.copyFileSync(path.join(PACKAGED, 'main.cf.debian'), path.join(conf, 'main.cf'));
  fs.copyFileSync(path.join(PACKAGED, 'master.cf.dist'), path.join(conf, 'master.cf'));

  // The smarthost: aiosmtpd keeps every message in a Maildir, with its envelope as X- headers.
  const smarthost = await freePort();
  const box = path.join(dir, 'mailbox');
  const sink = new Child('/usr/bin/python3', ['-m', 'aiosmtpd', '-n', '-l', `127.0.0.1:${smarthost}`,
    '-c', 'aiosmtpd.handlers.Mailbox', box]);
  children.push(sink);
  await sink.waitForPort(smarthost);

  const setUp = spawnSync('sh', ['-ec', forInstance(recipe(), conf, smarthost)], { encoding: 'utf8' });
  assert.equal(setUp.status, 0, `the recipe's commands failed:\n${setUp.stderr}`);
  // What makes the instance private: its folders, its name, its log; no chroot (the queue folder
  // holds no copy of /etc). The alias database is where the recipe wrote it.
  const log = path.join(dir, 'maillog');
  execFileSync(postconf, ['-c', conf, '-e',
    `queue_directory = ${path.join(dir, 'queue')}`, `data_directory = ${path.join(dir, 'data')}`,
    'myhostname = mail.brindle.test', `alias_maps = hash:${conf}/aliases`, `alias_database = hash:${conf}/aliases`,
    `maillog_file_prefixes = ${dir}`, `maillog_file = ${log}`]);
  execFileSync(postconf, ['-c', conf, '-F', '*/*/chroot = n']);
  for (const name of ['queue', 'data']) fs.mkdirSync(path.join(dir, name));
  execFileSync(requireProgram('postfix'), ['-c', conf, 'set-permissions'], { stdio: ['ignore', 'ignore', 'pipe'] });
  // It ends by itself after two minutes, should this test be killed before it stops it.
  const master = new Child(path.join(POSTFIX_DAEMONS, 'master'), ['-c', conf, '-e', '120']);
  children.push(master);
  await master.waitForPort(587);

  const port = await freePort();
  const server = await startBrindle(copySite(port), port);
  children.push(server);
  const message = 'Hello from the contact form, through postfix.';
  const sent = await request({
    port, tls: false, method: 'POST', path: '/contact/post', headers: form,
    body: formBody({ email: 'visitor@example.com', message }),
  });
  assert.equal(sent.status, 200, `${sent.body}\n${server.err}`);

  const readLog = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '');
  await poll('the message at the smarthost', () => mailbox(box).length > 0, 30_000)
    .catch((error) => { throw new Error(`${error.message}\npostfix's log:\n${readLog()}`); });
  const [received] = mailbox(box);
  assert.equal(mailbox(box).length, 1);
  assert.match(received, /^X-RcptTo: you@example\.org$/m, received);
  assert.match(received, /^X-MailFrom: site@example\.org$/m, received);
  assert.ok(received.includes(message), received);
  // The owner can answer it, and tell which site it came from (the request's Host).
  assert.match(received, /^Reply-To: visitor@example\.com$/m, received);
  const unfolded = received.replace(/\r?\n(?=[ \t])/g, '').split(/\r?\n/);
  assert.ok(unfolded.includes(`Subject: Contact form on localhost: ${message}`), received);
});
