// The sample site in headless Chromium, used as a visitor would: each test starts build/brindle
// in a fresh copy of site/ (and, for the contact form, the relay on localhost:587) and clicks,
// types and reads through real pages.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Site, openBrowser, desktop, phone, screenshotDir, accepts } = require('./harness');
const { startRelay, PORT: RELAY_PORT } = require('./relay');

const TEST = { timeout: 30_000 };

// Browsers send a text area's line breaks as CR LF.
const asSent = (text) => text.replace(/\n/g, '\r\n');

let browser;
before(async () => { browser = await openBrowser(desktop); });
after(async () => { await browser?.close(); });

// Runs body with a fresh server and tab (and the relay, if asked), and stops them afterwards,
// whatever happened.
async function visit({ relay = false, from = () => browser, password } = {}, body) {
  const parts = {};
  try {
    if (relay) parts.relay = await startRelay();
    parts.site = await Site.start({ password });
    parts.page = await from().newPage();
    parts.dialogs = [];
    parts.page.on('dialog', (dialog) => { parts.dialogs.push(dialog.message()); dialog.dismiss().catch(() => {}); });
    await body(parts);
  } catch (error) {
    if (parts.site) error.message += `\n--- server log ---\n${parts.site.err}`;
    throw error;
  } finally {
    await parts.page?.close().catch(() => {});
    await parts.site?.stop();
    await parts.relay?.close();
  }
}

const nav = (page, name) => page.locator('header nav').getByRole('link', { name, exact: true });
const heading = (page) => page.locator('h1').innerText();

test('the home page links to the contact page and back', TEST, () => visit({}, async ({ site, page }) => {
  await page.goto(site.url('/'));
  assert.equal(await page.title(), 'Home · Brindle');

  await nav(page, 'Contact').click();
  await page.waitForURL(site.url('/contact/'));
  assert.equal(await heading(page), 'Contact');

  await nav(page, 'Home').click();
  await page.waitForURL(site.url('/'));
  assert.equal(await heading(page), 'Hello, and welcome');

  await page.locator('main').getByRole('link', { name: 'contact form' }).click();
  await page.waitForURL(site.url('/contact/'));
  await page.goBack();
  assert.equal(page.url(), site.url('/'));
  assert.equal(await page.title(), 'Home · Brindle');
}));

test('a page that does not exist yet opens as an empty edit form', TEST, () => visit({}, async ({ site, page }) => {
  await page.goto(site.url('/view/Garden'));
  assert.equal(page.url(), site.url('/edit/Garden'));
  assert.equal(await page.title(), 'Editing Garden · Brindle');
  assert.equal(await page.getByLabel('Text of the page').inputValue(), '');
  assert.equal(fs.existsSync(site.page('Garden')), false, 'opening the form must not create the page');
}));

// An empty first line (which a text area drops if the template does not guard it), markup and
// entity look-alikes, template look-alikes, non-ASCII letters, indentation and a blank line.
const TYPED = [
  '',
  'First line: <b>bold?</b> & "double" \'single\' <a href="/x">a link</a>',
  '<script>alert("injected")</script> </textarea> </div>',
  'Entities stay literal: &amp; &lt;p&gt; &#39; {{title}} {{body}}',
  'Grüße aus Zürich, naïve café, Ελληνικά, Русский, 日本語',
  '',
  '    indented, with trailing spaces   ',
  'last line',
].join('\n');

test('a typed text is stored as sent, shown exactly, and survives an unchanged edit', TEST, (t) =>
  visit({}, async ({ site, page, dialogs }) => {
    // Saves the edit form and returns the "body" field as the browser sent it.
    async function save() {
      const request = page.waitForRequest((r) => r.method() === 'POST' && r.url() === site.url('/save/Notes'));
      await page.getByRole('button', { name: 'Save' }).click();
      const sent = new URLSearchParams((await request).postData()).get('body');
      await page.waitForURL(site.url('/view/Notes'));
      return sent;
    }

    async function assertShownExactly() {
      assert.equal(await page.title(), 'Notes · Brindle');
      assert.equal(await heading(page), 'Notes');
      assert.equal(await page.locator('main .text').innerText(), TYPED);
      assert.equal(await page.locator('main .text *').count(), 0, 'the text must hold no elements');
      assert.equal(await page.locator('script').count(), 0);
      assert.deepEqual(dialogs, []);
    }

    site.viewAsPlainText();
    let stored;
    await t.test('typing and saving', async () => {
      await page.goto(site.url('/view/Notes'));
      await page.waitForURL(site.url('/edit/Notes'));
      await page.getByLabel('Text of the page').pressSequentially(TYPED);
      const sent = await save();
      assert.equal(sent, asSent(TYPED));
      stored = fs.readFileSync(site.page('Notes'));
      assert.deepEqual(stored, Buffer.from(sent, 'utf8'));
      await assertShownExactly();
    });

    await t.test('editing again and saving without changes', async () => {
      await page.getByRole('link', { name: 'Edit this page' }).click();
      await page.waitForURL(site.url('/edit/Notes'));
      assert.equal(await page.getByLabel('Text of the page').inputValue(), TYPED);
      assert.equal(await save(), asSent(TYPED));
      assert.deepEqual(fs.readFileSync(site.page('Notes')), stored);
      await assertShownExactly();
    });
  }));

// "+", "&", "=" and "%" need escaping in the form body; a line starting with "." needs stuffing
// in the mail.
const MESSAGE = 'Hello from the form,\nGrüße & <thanks>: 50% off, a+b=c\n.a line with a leading dot\nAnn';
const EMAIL = 'ann+site@example.org';

async function fillContactForm(page, site) {
  await page.goto(site.url('/contact/'));
  await page.getByLabel('Your email address').fill(EMAIL);
  await page.getByLabel('Message').pressSequentially(MESSAGE);
}

test('the contact form mails the message, echoes it and confirms', TEST, () =>
  visit({ relay: true }, async ({ site, page, relay }) => {
    await fillContactForm(page, site);
    await page.getByRole('button', { name: 'Send' }).click();
    await page.waitForURL(site.url('/contact/post'));
    assert.equal(await page.title(), 'Message sent · Brindle');
    assert.equal(await heading(page), 'Thank you');

    const mail = await relay.waitForMessage(0);
    assert.equal(mail.mail, 'MAIL FROM:<owner@localhost> BODY=8BITMIME');
    assert.deepEqual(mail.rcpt, ['RCPT TO:<owner@localhost>']);
    // The text is the mail's body, after a header the server writes; the visitor's address is
    // its Reply-To.
    const [header, body] = [mail.content.slice(0, mail.content.indexOf('\r\n\r\n') + 2), mail.content.slice(mail.content.indexOf('\r\n\r\n') + 4)];
    assert.equal(body, `${asSent(MESSAGE)}\r\n`);
    assert.match(header, /^From: owner@localhost\r\nTo: owner@localhost\r\nReply-To: ann\+site@example\.org\r\nSubject: /);
    assert.match(header, /\r\nContent-Type: text\/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n$/);

    const echo = `{${EMAIL} ${asSent(MESSAGE)}}\n`;
    await site.waitForOutput(echo);
    assert.equal(site.out, echo);
  }));

test('with the relay down, the message is kept and the site goes on', TEST, () =>
  visit({}, async ({ site, page }) => {
    for (const host of ['127.0.0.1', '::1']) {
      assert.equal(await accepts(RELAY_PORT, host), false, `something listens on ${host} port ${RELAY_PORT}`);
    }
    await fillContactForm(page, site);
    const reply = page.waitForResponse(site.url('/contact/post'));
    await page.getByRole('button', { name: 'Send' }).click();
    const response = await reply;
    assert.equal(response.status(), 202);
    await page.waitForURL(site.url('/contact/post'));
    assert.equal(await page.title(), 'Message kept · Brindle');
    assert.equal(await heading(page), 'Thank you');
    fs.mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: path.join(screenshotDir, 'kept-desktop.png'), fullPage: true });
    const outbox = fs.readdirSync(path.join(site.dir, 'data', '.outbox'));
    assert.equal(outbox.filter((name) => name.endsWith('.mail')).length, 1, `${outbox}`);

    const next = await page.goto(site.url('/view/Welcome'));
    assert.equal(next.status(), 200);
    assert.equal(await page.title(), 'Welcome · Brindle');
    assert.ok(site.running(), 'the server must keep serving');
    assert.equal(site.out, '', 'nothing is echoed for a message not yet delivered');
  }));

// Every page at desktop and phone size: its own title, the navigation, no scripts, nothing
// fetched from elsewhere, nothing wider than the screen. Screenshots go to screenshotDir.
for (const [size, screen] of [['desktop', desktop], ['phone', phone]]) {
  test(`every page at ${size} size is complete, self-contained and fits the screen`, TEST, async () => {
    const sized = await openBrowser(screen);
    try {
      await visit({ relay: true, from: () => sized }, async ({ site, page }) => {
        const requests = [];
        page.on('request', (request) => requests.push(request.url()));
        fs.writeFileSync(site.page('Long'), `A long unbroken word: ${'x'.repeat(300)}\n`);
        fs.mkdirSync(screenshotDir, { recursive: true });

        async function check(name, title) {
          assert.equal(await page.title(), title, name);
          const hrefs = await page.locator('header nav a').evaluateAll((links) => links.map((a) => a.getAttribute('href')));
          assert.ok(hrefs.includes('/') && hrefs.includes('/contact/'), `${name}: navigation ${hrefs}`);
          assert.equal(await page.locator('script').count(), 0, `${name}: scripts`);
          // The site's stylesheet, from static/, is what gives the page its paper.
          assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
            'rgb(251, 250, 247)', `${name}: stylesheet`);
          // A phone lays a page out at its own width only when the page asks for it.
          assert.equal(await page.evaluate(() => window.innerWidth), screen.viewport.width, `${name}: layout width`);
          const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          assert.ok(overflow <= 0, `${name} is ${overflow}px wider than the screen`);
          if (name !== 'long') {
            await page.screenshot({ path: path.join(screenshotDir, `${name}-${size}.png`), fullPage: true });
          }
        }

        await page.goto(site.url('/'));
        await check('home', 'Home · Brindle');
        await page.goto(site.url('/view/Welcome'));
        await check('view', 'Welcome · Brindle');
        const welcome = fs.readFileSync(path.join(site.dir, 'data', 'Welcome.txt'), 'utf8');
        // Its [[Title]] links read as the titles alone.
        assert.ok(!(await page.locator('main .page').innerText()).includes('[['), 'no [[ left');
        assert.equal(await page.locator('main .page').getByRole('link', { name: 'Garden' }).count(), 1);
        await page.goto(site.url('/view/Long'));
        await check('long', 'Long · Brindle');
        await page.goto(site.url('/edit/Welcome'));
        await check('edit', 'Editing Welcome · Brindle');
        assert.equal(await page.getByLabel('Text of the page').inputValue(), welcome);
        // Two saves give the history pages something to show.
        for (const text of [`${welcome}A second paragraph.\n`, `${welcome}A second, longer paragraph.\n`]) {
          await page.goto(site.url('/edit/Welcome'));
          await page.getByLabel('Text of the page').fill(text);
          await page.getByRole('button', { name: 'Save' }).click();
          await page.waitForURL(site.url('/view/Welcome'));
        }
        await page.goto(site.url('/history/Welcome'));
        await check('history', 'History of Welcome · Brindle');
        await page.locator('main .list a.when').first().click();
        await check('revision', `Welcome as of ${await page.locator('main .note time').innerText()} · Brindle`);
        await page.goto(site.url('/diff/Welcome'));
        await check('diff', 'Changes to Welcome · Brindle');
        await page.goto(site.url('/changes/'));
        await check('changes', 'Recent changes · Brindle');
        await page.goto(site.url('/contact/'));
        await check('contact', 'Contact · Brindle');
        await page.getByLabel('Your email address').fill(EMAIL);
        await page.getByLabel('Message').fill('Hello');
        await page.getByRole('button', { name: 'Send' }).click();
        await page.waitForURL(site.url('/contact/post'));
        await check('confirmation', 'Message sent · Brindle');

        const elsewhere = requests.filter((url) => !url.startsWith(`${site.origin}/`));
        assert.deepEqual(elsewhere, [], 'every request stays on the site');
      });
    } finally {
      await sized.close();
    }
  });
}

test('a visitor goes from a page to its history, a diff and back to an old text', TEST, () =>
  visit({}, async ({ site, page, dialogs }) => {
    async function saveAs(text) {
      await page.goto(site.url('/edit/Poem'));
      await page.getByLabel('Text of the page').fill(text);
      await page.getByRole('button', { name: 'Save' }).click();
      await page.waitForURL(site.url('/view/Poem'));
    }
    site.viewAsPlainText();
    await saveAs('roses are red\nviolets are blue');
    await saveAs('roses are red\nviolets are purple\nsugar is sweet');

    await page.getByRole('link', { name: 'History', exact: true }).click();
    await page.waitForURL(site.url('/history/Poem'));
    assert.equal(await page.locator('main .list li').count(), 2);

    await page.locator('main .list li').first().getByRole('link', { name: 'Changes' }).click();
    assert.equal(await heading(page), 'Changes to Poem');
    const lines = await page.locator('main .diff span').evaluateAll((spans) => spans.map((s) => `${s.className} ${s.textContent}`));
    assert.deepEqual(lines.sort(), ['added sugar is sweet', 'added violets are purple', 'removed violets are blue', 'same roses are red'].sort());

    await page.getByRole('link', { name: 'History' }).click();
    await page.locator('main .list a.when').last().click();
    assert.equal(await page.locator('main .text').innerText(), 'roses are red\nviolets are blue');
    await page.getByRole('button', { name: 'Put this text back' }).click();
    await page.waitForURL(site.url('/view/Poem'));
    assert.equal(await page.locator('main .text').innerText(), 'roses are red\nviolets are blue');
    assert.equal(fs.readFileSync(site.page('Poem'), 'utf8'), asSent('roses are red\nviolets are blue'));

    await nav(page, 'Recent changes').click();
    await page.waitForURL(site.url('/changes/'));
    assert.deepEqual(await page.locator('main .list li > a:first-child').allInnerTexts(), ['Poem', 'Poem', 'Poem']);

    // The feed is well-formed Atom with the elements a reader needs.
    const feed = await page.evaluate(async () => {
      const res = await fetch('/changes.atom');
      const doc = new DOMParser().parseFromString(await res.text(), 'application/xml');
      const atom = 'http://www.w3.org/2005/Atom';
      const child = (el, name) => [...el.children].filter((c) => c.namespaceURI === atom && c.localName === name);
      const root = doc.documentElement;
      return {
        type: res.headers.get('content-type'),
        broken: doc.getElementsByTagName('parsererror').length,
        root: `${root.namespaceURI} ${root.localName}`,
        feed: ['id', 'title', 'updated'].map((n) => child(root, n).length),
        entries: child(root, 'entry').map((e) => ['id', 'title', 'updated', 'link'].map((n) => child(e, n).length)),
        link: child(child(root, 'entry')[0], 'link')[0].getAttribute('href'),
      };
    });
    assert.equal(feed.type, 'application/atom+xml; charset=utf-8');
    assert.equal(feed.broken, 0);
    assert.equal(feed.root, 'http://www.w3.org/2005/Atom feed');
    assert.deepEqual(feed.feed, [1, 1, 1]);
    assert.deepEqual(feed.entries, [[1, 1, 1, 1], [1, 1, 1, 1], [1, 1, 1, 1]]);
    assert.ok(feed.link.startsWith(`${site.origin}/diff/Poem?to=`), feed.link);
    assert.deepEqual(dialogs, []);
  }));

test('two visitors edit one page: the later save shows the conflict and keeps its text', TEST, () =>
  visit({}, async ({ site, page }) => {
    const other = await page.context().newPage();
    try {
      await page.goto(site.url('/edit/Welcome'));
      await other.goto(site.url('/edit/Welcome'));
      await other.getByLabel('Text of the page').fill('the first visitor saved this');
      await other.getByRole('button', { name: 'Save' }).click();
      await other.waitForURL(site.url('/view/Welcome'));

      await page.getByLabel('Text of the page').fill('the second visitor typed this');
      const answer = page.waitForResponse((r) => r.url() === site.url('/save/Welcome'));
      await page.getByRole('button', { name: 'Save' }).click();
      assert.equal((await answer).status(), 409);
      assert.match(await page.getByRole('alert').innerText(), /changed while you were editing/);
      assert.equal(await page.getByLabel('Text of the page').inputValue(), 'the second visitor typed this');
      assert.equal(fs.readFileSync(site.page('Welcome'), 'utf8'), 'the first visitor saved this');
      fs.mkdirSync(screenshotDir, { recursive: true });
      await page.screenshot({ path: path.join(screenshotDir, 'conflict-desktop.png'), fullPage: true });

      await page.getByRole('alert').getByRole('link', { name: 'what changed' }).click();
      assert.equal(await heading(page), 'Changes to Welcome');
      await page.goBack();
      await page.getByRole('button', { name: 'Save' }).click();
      await page.waitForURL(site.url('/view/Welcome'));
      assert.equal(fs.readFileSync(site.page('Welcome'), 'utf8'), 'the second visitor typed this');
    } finally {
      await other.close();
    }
  }));

const PASSWORD = 'correct horse battery';

test('on an owner-edited site the owner signs in, edits, saves and signs out', TEST, () =>
  visit({ password: PASSWORD }, async ({ site, page, dialogs }) => {
    const editLink = () => page.getByRole('link', { name: 'Edit this page' });
    const signOut = () => page.getByRole('button', { name: 'Sign out' });
    const sessionCookies = async () => (await page.context().cookies(site.origin)).filter((c) => c.name === 'brindle_session');

    await page.goto(site.url('/view/Welcome'));
    assert.equal(await editLink().count(), 0);
    assert.equal(await signOut().count(), 0);
    site.viewAsPlainText();
    assert.equal(await page.locator('footer').innerText(), 'Pages on this site are plain text that only its owner may edit. Sign in');

    await page.goto(site.url('/edit/Welcome'));
    await page.waitForURL(site.url('/login/?next=/edit/Welcome'));
    assert.equal(await page.title(), 'Sign in · Brindle');

    await page.getByLabel('Password').fill('not the password');
    const refused = page.waitForResponse((r) => r.url() === site.url('/login/'));
    await page.getByRole('button', { name: 'Sign in' }).click();
    assert.equal((await refused).status(), 401);
    assert.equal(await page.getByRole('alert').innerText(), "That password is not the owner's. Try again.");
    assert.deepEqual(await sessionCookies(), []);

    await page.getByLabel('Password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.waitForURL(site.url('/edit/Welcome'));
    const [session] = await sessionCookies();
    assert.ok(session, 'a session cookie is set');
    assert.equal(session.httpOnly, true);
    assert.equal(session.sameSite, 'Strict');
    assert.equal(session.path, '/');
    assert.equal(session.secure, false);
    const days = (session.expires - Date.now() / 1000) / 86400;
    assert.ok(days > 29.9 && days <= 30, `the session lasts 30 days, not ${days}`);

    const text = 'Written by the owner.\nOnly the owner may change it.';
    await page.getByLabel('Text of the page').fill(text);
    await page.getByRole('button', { name: 'Save' }).click();
    await page.waitForURL(site.url('/view/Welcome'));
    assert.equal(fs.readFileSync(site.page('Welcome'), 'utf8'), asSent(text));
    assert.equal(await page.locator('main .text').innerText(), text);
    assert.equal(await editLink().count(), 1);
    fs.mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: path.join(screenshotDir, 'view-signed-in-desktop.png'), fullPage: true });

    await signOut().click();
    await page.waitForURL(site.url('/'));
    assert.deepEqual(await sessionCookies(), []);
    assert.equal(await signOut().count(), 0);
    await page.goto(site.url('/edit/Welcome'));
    await page.waitForURL(site.url('/login/?next=/edit/Welcome'));
    assert.deepEqual(dialogs, []);
  }));

test('the login page fits a phone screen and signs in there', TEST, async () => {
  const onPhone = await openBrowser(phone);
  try {
    await visit({ password: PASSWORD, from: () => onPhone }, async ({ site, page }) => {
      await page.goto(site.url('/login/'));
      assert.equal(await page.evaluate(() => window.innerWidth), phone.viewport.width);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `the login page is ${overflow}px wider than the screen`);
      const field = await page.getByLabel('Password').boundingBox();
      assert.ok(field.width > phone.viewport.width * 0.7, `the password field is ${field.width}px wide`);
      fs.mkdirSync(screenshotDir, { recursive: true });
      await page.screenshot({ path: path.join(screenshotDir, 'login-phone.png'), fullPage: true });

      await page.getByLabel('Password').fill(PASSWORD);
      await page.getByRole('button', { name: 'Sign in' }).click();
      await page.waitForURL(site.url('/'));
      assert.equal(await page.getByRole('button', { name: 'Sign out' }).count(), 1);
    });
  } finally {
    await onPhone.close();
  }
});

test('search from the header, follow a result, then a [[link]] to a new page, and create it', TEST, () => visit({}, async ({ site, page }) => {
  await page.goto(site.url('/'));
  const box = page.locator('header').getByRole('searchbox', { name: 'Search the pages' });
  await box.fill('square brackets');
  await box.press('Enter');
  await page.waitForURL(site.url('/search/?q=square+brackets'));
  assert.equal(await page.getByRole('searchbox').first().inputValue(), 'square brackets');
  const marked = await page.locator('.results mark').allInnerTexts();
  assert.deepEqual(marked, ['square', 'brackets']);
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, 'search.png'), fullPage: true });

  await page.locator('.results').getByRole('link', { name: 'Welcome' }).click();
  await page.waitForURL(site.url('/view/Welcome'));
  const garden = page.locator('main .page').getByRole('link', { name: 'Garden' });
  assert.equal(await garden.getAttribute('class'), 'missing');
  await garden.click();
  await page.waitForURL(site.url('/edit/Garden'));
  await page.getByLabel('Text of the page').fill('Roses and [[Welcome]].');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.waitForURL(site.url('/view/Garden'));
  assert.equal(await page.locator('main .page').innerText(), 'Roses and Welcome.');
  assert.equal(await page.locator('main .note').innerText(), 'Linked from: Welcome');

  await nav(page, 'Pages').click();
  await page.waitForURL(site.url('/pages/'));
  assert.deepEqual(await page.locator('.pages a').allInnerTexts(), ['Garden', 'Welcome']);
  await page.goto(site.url('/view/Welcome'));
  assert.equal(await garden.getAttribute('class'), null);
}));

test('type Markdown, preview it, then save it', TEST, () => visit({}, async ({ site, page, dialogs }) => {
  const text = '# Garden notes\n\nRoses by the [[Welcome]] page, and *tulips*.\n\n## Beds\n\n- herbs\n- [seeds](https://example.org/seeds)\n\n<script>alert(1)</script>\n';
  await page.goto(site.url('/edit/Garden'));
  await page.getByLabel('Text of the page').fill(text);
  await page.getByRole('button', { name: 'Preview' }).click();
  await page.waitForURL(site.url('/preview/Garden'));
  assert.equal(await page.title(), 'Editing Garden · Brindle');
  const preview = page.locator('.preview .page');
  assert.equal(await preview.locator('h1').innerText(), 'Garden notes');
  assert.equal(await preview.locator('em').innerText(), 'tulips');
  assert.equal(await preview.getByRole('link', { name: 'seeds' }).getAttribute('rel'), 'nofollow ugc noopener');
  assert.ok((await preview.innerText()).includes('<script>alert(1)</script>'), 'raw HTML shows as text');
  assert.equal(await page.getByLabel('Text of the page').inputValue(), text);
  assert.equal(fs.existsSync(site.page('Garden')), false, 'a preview writes nothing');
  fs.mkdirSync(screenshotDir, { recursive: true });
  await page.screenshot({ path: path.join(screenshotDir, 'preview-desktop.png'), fullPage: true });

  await page.getByRole('button', { name: 'Save' }).click();
  await page.waitForURL(site.url('/view/Garden'));
  assert.equal(fs.readFileSync(site.page('Garden'), 'utf8'), asSent(text));
  assert.deepEqual(await page.locator('nav.toc a').allInnerTexts(), ['Garden notes', 'Beds']);
  assert.equal(await page.locator('main .page h2').getAttribute('id'), 'beds');
  assert.equal(await page.locator('script').count(), 0);
  assert.deepEqual(dialogs, []);
  await page.screenshot({ path: path.join(screenshotDir, 'markdown-desktop.png'), fullPage: true });
}));

test('a page renamed with its links updated, an old link followed, deleted and restored', TEST, () =>
  visit({}, async ({ site, page, dialogs }) => {
    async function saveAs(title, text) {
      await page.goto(site.url(`/edit/${title}`));
      await page.getByLabel('Text of the page').fill(text);
      await page.getByRole('button', { name: 'Save' }).click();
      await page.waitForURL(site.url(`/view/${title}`));
    }
    await saveAs('Garden', 'roses and tulips');
    await saveAs('Garden', 'roses, tulips and a pond');
    await saveAs('Notes', 'see [[Garden]]');
    fs.mkdirSync(screenshotDir, { recursive: true });

    // Rename from the edit page, with the links updated.
    await page.goto(site.url('/edit/Garden'));
    await page.getByRole('link', { name: 'Rename', exact: true }).click();
    await page.waitForURL(site.url('/rename/Garden'));
    await page.getByLabel('New title').fill('Orchard');
    await page.getByLabel('Update the links to it in other pages').check();
    await page.screenshot({ path: path.join(screenshotDir, 'rename-desktop.png'), fullPage: true });
    await page.getByRole('button', { name: 'Rename' }).click();
    await page.waitForURL(site.url('/view/Orchard'));
    assert.equal(await page.locator('main .page').innerText(), 'roses, tulips and a pond');
    assert.equal(fs.readFileSync(site.page('Notes'), 'utf8'), 'see [[Orchard]]');

    // An old link (a bookmark, another site's) still finds the page.
    await page.goto(site.url('/view/Garden'));
    assert.equal(page.url(), site.url('/view/Orchard'));
    await page.goto(site.url('/view/Notes'));
    await page.locator('main .page').getByRole('link', { name: 'Orchard' }).click();
    await page.waitForURL(site.url('/view/Orchard'));

    // The history says what happened, and by how much.
    await page.getByRole('link', { name: 'History', exact: true }).click();
    await page.waitForURL(site.url('/history/Orchard'));
    assert.deepEqual(await page.locator('main .list .kind').allInnerTexts(),
      ['renamed from Garden to Orchard', 'saved', 'saved']);
    assert.deepEqual(await page.locator('main .list .delta').allInnerTexts(), ['+0', '+8', '+16']);
    await page.screenshot({ path: path.join(screenshotDir, 'history-kinds-desktop.png'), fullPage: true });

    // Delete, with a confirmation that needs no script.
    await page.goto(site.url('/edit/Orchard'));
    await page.getByRole('link', { name: 'Delete', exact: true }).click();
    await page.waitForURL(site.url('/delete/Orchard'));
    await page.screenshot({ path: path.join(screenshotDir, 'delete-desktop.png'), fullPage: true });
    const gone = page.waitForResponse((res) => res.url() === site.url('/view/Orchard'));
    await page.getByRole('button', { name: 'Delete the page' }).click();
    assert.equal((await gone).status(), 410);
    assert.match(await page.locator('main .note').innerText(), /^This page was deleted at /);
    await page.goto(site.url('/view/Notes'));
    assert.equal(await page.locator('main .page a').getAttribute('class'), 'missing');

    // Restore it from its history.
    await page.goto(site.url('/view/Orchard'));
    await page.getByRole('link', { name: 'history' }).click();
    await page.waitForURL(site.url('/history/Orchard'));
    assert.equal(await page.locator('main .list .kind').first().innerText(), 'deleted');
    await page.locator('main .list a.when').nth(1).click();
    await page.getByRole('button', { name: 'Put this text back' }).click();
    await page.waitForURL(site.url('/view/Orchard'));
    assert.equal(await page.locator('main .page').innerText(), 'roses, tulips and a pond');
    await page.goto(site.url('/history/Orchard'));
    assert.equal(await page.locator('main .list .kind').first().innerText(), 'reverted');
    assert.deepEqual(dialogs, []);
  }));
