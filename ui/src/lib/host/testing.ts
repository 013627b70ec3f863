// A faked host for specs: records every command and answers from a table.
import { setTransport, type Transport } from '$lib/host';
import { deliver } from '$lib/host/transport';

export interface FakeHost {
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  answers: Record<string, (args: Record<string, unknown>) => unknown>;
  names(): string[];
  emit(event: string, payload: unknown): void;
  restore(): void;
}

export function fakeHost(answers: FakeHost['answers'] = {}): FakeHost {
  const host: FakeHost = {
    calls: [],
    answers: { 'plugin:window|is_maximized': () => false, ...answers },
    names: () => host.calls.map((c) => (c.cmd === 'plugin:event|listen' ? `listen ${c.args.event}` : c.cmd)),
    emit: (event, payload) => deliver(event, JSON.stringify(payload)),
    restore: () => {
      if (previous) setTransport(previous);
    }
  };
  const transport: Transport = async (cmd, args) => {
    host.calls.push({ cmd, args });
    const answer = host.answers[cmd];
    return answer ? answer(args) : null;
  };
  const previous = setTransport(transport);
  return host;
}

/** English texts for the keys the frame shows; other keys come back as they are. */
export const englishTexts: Record<string, string> = {
  'editor.untitled': 'Untitled',
  'editor.dropHint': 'Drop a file to open',
  'statusbar.line': 'Ln',
  'statusbar.col': 'Col',
  'statusbar.chars': '{count} chars',
  'tab.unsaved': 'Unsaved',
  'common.close': 'Close',
  'common.minimize': 'Minimize',
  'common.maximize': 'Maximize',
  'common.restore': 'Restore',
  'help.title': 'Help',
  'update.title': 'Update Available',
  'update.available': 'vostrel {version} is available.\nDownload and install now?',
  'update.failed': 'The update could not be installed:\n{error}'
};

export function fakeTranslate(key: string, params?: Record<string, unknown> | null): string {
  const text = englishTexts[key] ?? key;
  return params ? text.replace(/\{(\w+)\}/g, (m, n) => (params[n] == null ? m : String(params[n]))) : text;
}
