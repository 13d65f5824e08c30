import WebSocket from 'ws';
const list = await (await fetch(`http://127.0.0.1:${process.argv[2]}/json/list`)).json();
const ws = new WebSocket(list[0].webSocketDebuggerUrl);
await new Promise((r) => ws.once('open', r));
ws.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { returnByValue: true, expression: `JSON.stringify({
  n: app.batchQueue.length,
  states: app.batchQueue.reduce((m, i) => { m[i.status] = (m[i.status] || 0) + 1; return m; }, {}),
  intake: window.__intake, login: document.getElementById('login-modal').style.display,
  badge: document.getElementById('queue-count-badge').textContent,
  firstOther: app.batchQueue.find((i) => i.status !== 'ready'),
  byHost: app.batchQueue.filter((i) => i.path).length,
})` } }));
ws.on('message', (m) => { console.log(JSON.parse(m).result?.result?.value ?? String(m)); process.exit(0); });
