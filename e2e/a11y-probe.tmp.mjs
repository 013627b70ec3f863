// temporary probe, not committed
import { execFileSync } from 'node:child_process';
import { App } from './lib/app.mjs';
const app = await App.start({ program: process.env.PROBE_BIN });
const dump = () => execFileSync('/usr/bin/python3', ['/tmp/i39-a11y.py'], { encoding: 'utf8' });
try {
  for (const [label, js] of JSON.parse(process.env.PROBE_STEPS)) {
    if (js && js.startsWith('keys:')) await app.session.keys([...js.slice(5)]);
    else if (js) await app.session.execute(js);
    await new Promise((r) => setTimeout(r, 800));
    console.log('=== ' + label);
    console.log(dump().split('\n').filter((l) => !/push button\] name='(Minimize|Maximize|Close|New|Open|Save|Save As|Recent ▾|Find|Settings|Help)'/.test(l)).join('\n'));
  }
} finally {
  await app.close();
}
