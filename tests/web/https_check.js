// The organiser's page over HTTPS in Debian's chromium (headless, through
// playwright-core), which trusts the test's own CA as an authority: its NSS
// store under HOME holds it, as an organiser's browser would after importing
// ca.crt. Certificate errors are never ignored. The address with the token
// sets the organiser's cookie, Secure and HttpOnly, and leads to the
// organiser's view, which shows the teams; a browser without the CA refuses
// the page.
//
// Usage: node https_check.js WANTED.json
// WANTED: {"first": address with ?token=, "origin": "https://localhost:PORT",
//          "trustingHome": HOME with the CA, "strangerHome": HOME without,
//          "team": a team in play's code name}
const fs = require('fs');
const path = require('path');
const { chromium } = require(path.join(__dirname, '..', 'node_modules', 'playwright-core'));

const CHROMIUM = process.env.TOVAQUILL_CHROMIUM || '/usr/bin/chromium';
const WAIT_MS = 60000;

function check(condition, what) {
    if (!condition)
        throw new Error(what);
}

function launch(home) {
    return chromium.launch({
        executablePath: CHROMIUM,
        args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
        env: { ...process.env, HOME: home },
    });
}

async function trusted(wanted) {
    const browser = await launch(wanted.trustingHome);
    try {
        const context = await browser.newContext();
        const page = await context.newPage();
        const troubles = [];
        page.on('pageerror', (error) => troubles.push('page error: ' + error.message));
        page.on('console', (message) => {
            if (message.type() === 'error')
                troubles.push('console: ' + message.text());
        });
        const response = await page.goto(wanted.first);
        check(response.status() === 200, 'the organiser\'s view answered ' + response.status());
        check(page.url() === wanted.origin + '/', 'led to ' + page.url());
        const security = await response.securityDetails();
        check(security !== null && /^TLS/.test(security.protocol), 'not over TLS');
        await page.waitForFunction((team) => Array.from(document.querySelectorAll('.name'))
            .some((name) => name.textContent === team), wanted.team, { timeout: WAIT_MS });
        const cookies = await context.cookies(wanted.origin);
        const cookie = cookies.find((c) => c.name === 'tovaquill_page');
        check(cookie !== undefined, 'no organiser\'s cookie');
        check(cookie.secure && cookie.httpOnly && cookie.sameSite === 'Strict',
              'the cookie is ' + JSON.stringify(cookie));
        check(await page.evaluate(() => document.cookie) === '', 'the page\'s scripts read it');
        const headers = response.headers();
        check(/^max-age=\d+$/.test(headers['strict-transport-security'] || ''),
              'no Strict-Transport-Security');
        // The page's own requests carry the cookie.
        const status = await page.evaluate(async () => (await fetch('/teams.json')).status);
        check(status === 200, 'teams.json answered ' + status);
        check(troubles.length === 0, troubles.join('; '));
    } finally {
        await browser.close();
    }
}

async function stranger(wanted) {
    const browser = await launch(wanted.strangerHome);
    try {
        const page = await browser.newPage();
        let refused = '';
        try {
            await page.goto(wanted.first);
        } catch (error) {
            refused = error.message;
        }
        check(/ERR_CERT_AUTHORITY_INVALID/.test(refused),
              'a browser without the CA: ' + (refused || 'opened the page'));
    } finally {
        await browser.close();
    }
}

async function main() {
    const wanted = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
    await trusted(wanted);
    await stranger(wanted);
}

main().then(() => {
    console.log('PASS');
}, (error) => {
    console.log('FAIL: ' + error.message);
    process.exit(1);
});
