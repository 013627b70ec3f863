import { execFileSync } from 'node:child_process';
import { App, programPid } from './lib/app.mjs';
import { until, visibleWindowOf, xdo } from './lib/desktop.mjs';
const app = await App.start();
let win; await until(() => (win = visibleWindowOf(programPid(app.configHome))));
try {
  console.log(await app.session.execute("return [document.head.querySelector('meta[name=theme-color]')?.outerHTML, document.documentElement.style.colorScheme]"));
  console.log(execFileSync('xprop', ['-id', win, '_GTK_THEME_VARIANT'], {encoding:'utf8'}));
  xdo('windowactivate', '--sync', win);
  await app.session.execute("document.querySelector('.cm-content').focus()");
  xdo('type', 'x');
  await new Promise(r=>setTimeout(r,500));
  console.log(await app.session.execute("return [document.querySelector('.tabbar .tab.active .dot') !== null, document.activeElement.className]"));
  const r = await app.session.execute("const r = document.querySelector('.tabbar .tab.active .tab-close').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];");
  console.log(r);
  xdo('mousemove', '--window', win, Math.round(r[0]), Math.round(r[1]), 'click', 1);
  await new Promise(r=>setTimeout(r,800));
  console.log(await app.session.execute("return [document.querySelector('.close-dialog') !== null, document.activeElement.className, document.querySelectorAll('.tab').length]"));
} finally { await app.close(); }
