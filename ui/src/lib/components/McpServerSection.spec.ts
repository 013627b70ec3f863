import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { host as hostAdapter } from '$lib/host';
import { fakeHost, type FakeHost } from '$lib/host/testing';
import { setLocale } from '$lib/i18n/index.svelte';
import McpServerSection from './McpServerSection.svelte';
import { claudeDesktopSnippet, maskedToken, type McpConfig } from './mcp-section';

const TOKEN = '0123456789abcdef'.repeat(4);
const NEW_TOKEN = 'fedcba9876543210'.repeat(4);

function config(over: Partial<McpConfig> = {}): McpConfig {
  return {
    running: false,
    port: 4123,
    token: TOKEN,
    workspace: null,
    accessMode: 'readWrite',
    autoStart: false,
    endpoint: 'http://127.0.0.1:4123/mcp',
    ...over
  };
}

let host: FakeHost;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  setLocale('en');
  writeText = vi.fn(async () => {});
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  host = fakeHost({ mcp_get_config: () => config() });
});

afterEach(() => {
  cleanup();
  host.restore();
  vi.useRealTimers();
  setLocale('en');
});

async function renderSection() {
  const r = render(McpServerSection, { host: hostAdapter });
  await waitFor(() => expect(r.container.querySelector('.token')).not.toBeNull());
  const $ = <T extends Element = HTMLElement>(css: string) => r.container.querySelector<T>(css)!;
  return { r, $ };
}

const text = (el: Element | null) => el?.textContent?.trim() ?? '';

describe('MCP section', () => {
  it('shows a placeholder until the host answers', async () => {
    let answer: (c: McpConfig) => void = () => {};
    host.answers.mcp_get_config = () => new Promise((resolve) => (answer = resolve));
    const r = render(McpServerSection, { host: hostAdapter });
    expect(text(r.container.querySelector('.section-title'))).toBe('MCP Server');
    expect(r.container.querySelectorAll('.row')).toHaveLength(1);
    expect(text(r.container.querySelector('.row'))).toBe('…');
    answer(config());
    await waitFor(() => expect(text(r.container.querySelector('.badge'))).toBe('Stopped'));
  });

  it('masks the token and the snippets until shown; Copy takes the real text either way', async () => {
    const { $ } = await renderSection();
    expect(maskedToken(TOKEN)).toBe('01234567••••••••••••cdef');
    expect(text($('.token'))).toBe('01234567••••••••••••cdef');
    await fireEvent.click($('.setup-link'));
    expect(text($('.snippet.cc'))).toBe(
      'claude mcp add --transport http vostrel http://127.0.0.1:4123/mcp --header "Authorization: Bearer 01234567••••••••••••cdef"'
    );
    expect($('.snippet.cd').textContent).not.toContain(TOKEN);

    await fireEvent.click($('.copy-token'));
    await fireEvent.click($('.copy-cc'));
    await fireEvent.click($('.copy-cd'));
    expect(writeText.mock.calls.map((c) => c[0])).toEqual([
      TOKEN,
      `claude mcp add --transport http vostrel http://127.0.0.1:4123/mcp --header "Authorization: Bearer ${TOKEN}"`,
      claudeDesktopSnippet('http://127.0.0.1:4123/mcp', TOKEN)
    ]);
    expect(JSON.parse(claudeDesktopSnippet('E', 'T'))).toEqual({
      mcpServers: { vostrel: { command: 'npx', args: ['-y', 'mcp-remote', 'E', '--header', 'Authorization: Bearer T'] } }
    });
    expect(claudeDesktopSnippet('E', 'T')).toContain('\n        "-y",\n');

    await fireEvent.click($('.show-token'));
    expect(text($('.token'))).toBe(TOKEN);
    expect(text($('.show-token'))).toBe('Hide');
    expect($('.snippet.cd').textContent).toContain(TOKEN);

    // After Regenerate both snippets carry the new token.
    host.answers.mcp_regenerate_token = () => config({ token: NEW_TOKEN });
    await fireEvent.click($('.regenerate'));
    await waitFor(() => expect(text($('.token'))).toBe(NEW_TOKEN));
    expect($('.snippet.cc').textContent).toContain(NEW_TOKEN);
    expect($('.snippet.cd').textContent).toContain(NEW_TOKEN);
  });

  it('a short stored token is not given away by the mask', () => {
    expect(maskedToken('')).toBe('••••••••••••');
    expect(maskedToken('abcdef')).toBe('••••••••••••');
    expect(maskedToken('abcdefghijklm')).toBe('abcdefgh••••••••••••jklm');
  });

  it('Apply is enabled only for another port, and shows the host refusal', async () => {
    host.answers.mcp_set_port = ({ port }) => {
      if ((port as number) < 1024) throw 'ポートは 1024 以上を指定してください。';
      return config({ port: port as number, endpoint: `http://127.0.0.1:${port}/mcp` });
    };
    const { $ } = await renderSection();
    const input = $<HTMLInputElement>('.port-input');
    expect($<HTMLButtonElement>('.apply').disabled).toBe(true);

    await fireEvent.input(input, { target: { value: '80' } });
    expect($<HTMLButtonElement>('.apply').disabled).toBe(false);
    await fireEvent.click($('.apply'));
    await waitFor(() => expect(text($('.error'))).toBe('ポートは 1024 以上を指定してください。'));
    expect(input.value).toBe('80');
    expect(text($('.endpoint'))).toBe('http://127.0.0.1:4123/mcp');

    // An empty field sends 0; a fraction is dropped.
    await fireEvent.input(input, { target: { value: '' } });
    await fireEvent.click($('.apply'));
    await waitFor(() => expect(host.calls.filter((c) => c.cmd === 'mcp_set_port')).toHaveLength(2));
    await fireEvent.input(input, { target: { value: '5000.7' } });
    await fireEvent.click($('.apply'));
    await waitFor(() => expect(text($('.endpoint'))).toBe('http://127.0.0.1:5000/mcp'));
    expect(host.calls.filter((c) => c.cmd === 'mcp_set_port').map((c) => c.args.port)).toEqual([80, 0, 5000]);
    expect(document.querySelector('.error')).toBeNull();
    expect(input.value).toBe('5000');
    expect($<HTMLButtonElement>('.apply').disabled).toBe(true);
  });

  it('disables the command controls while a command runs; copying stays possible', async () => {
    let finish: (c: McpConfig) => void = () => {};
    host.answers.mcp_start = () => new Promise((resolve) => (finish = resolve));
    const { r, $ } = await renderSection();
    await fireEvent.input($('.port-input'), { target: { value: '5000' } });
    await fireEvent.click($('.start'));
    const disabled = () =>
      ['.start', '.apply', '.read-only', '.read-write', '.choose', '.auto-start', '.regenerate'].map((css) => $<HTMLButtonElement>(css).disabled);
    expect(disabled()).toEqual([true, true, true, true, true, true, true]);
    expect($<HTMLButtonElement>('.copy-endpoint').disabled).toBe(false);
    expect($<HTMLButtonElement>('.show-token').disabled).toBe(false);
    finish(config({ running: true }));
    await waitFor(() => expect(text($('.badge'))).toBe('Running'));
    expect($('.badge').classList.contains('running')).toBe(true);
    expect(r.container.querySelector('.start')).toBeNull();
    expect(text($('.stop'))).toBe('Stop');
    expect($<HTMLInputElement>('.port-input').value).toBe('4123');

    host.answers.mcp_stop = () => config();
    await fireEvent.click($('.stop'));
    await waitFor(() => expect(text($('.badge'))).toBe('Stopped'));
  });

  it('access mode, automatic start and workspace go through their commands', async () => {
    host.answers.mcp_set_access_mode = ({ mode }) => config({ accessMode: mode as McpConfig['accessMode'] });
    host.answers.mcp_set_auto_start = ({ autoStart }) => config({ autoStart: autoStart as boolean });
    host.answers['plugin:dialog|open'] = () => '/home/u/project';
    host.answers.mcp_set_workspace = ({ path }) => config({ workspace: path as string | null });
    const { r, $ } = await renderSection();

    expect(text($('.path'))).toBe('(not set — file writes are blocked)');
    expect(r.container.querySelector('.clear')).toBeNull();
    await fireEvent.click($('.choose'));
    await waitFor(() => expect(text($('.path'))).toBe('/home/u/project'));
    expect(host.calls.find((c) => c.cmd === 'plugin:dialog|open')!.args.options).toMatchObject({ directory: true });
    await fireEvent.click($('.clear'));
    await waitFor(() => expect(r.container.querySelector('.clear')).toBeNull());

    host.answers['plugin:dialog|open'] = () => null;
    const before = host.calls.length;
    await fireEvent.click($('.choose'));
    await Promise.resolve();
    expect(host.calls.slice(before).map((c) => c.cmd)).toEqual(['plugin:dialog|open']);

    await fireEvent.click($('.read-write'));
    await fireEvent.click($('.read-only'));
    await waitFor(() => expect($('.read-only').classList.contains('active')).toBe(true));
    await fireEvent.click($('.auto-start'));
    await waitFor(() => expect($('.auto-start').getAttribute('aria-checked')).toBe('true'));
    const sent = host.calls.filter((c) => c.cmd.startsWith('mcp_set_')).map((c) => [c.cmd, c.args]);
    expect(sent).toEqual([
      ['mcp_set_workspace', { path: '/home/u/project' }],
      ['mcp_set_workspace', { path: null }],
      ['mcp_set_access_mode', { mode: 'readWrite' }],
      ['mcp_set_access_mode', { mode: 'readOnly' }],
      ['mcp_set_auto_start', { autoStart: true }]
    ]);
  });

  it('copy marks last 1500 ms, each with its own timer', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { $ } = await renderSection();
    await fireEvent.click($('.copy-endpoint'));
    await vi.advanceTimersByTimeAsync(0);
    expect(text($('.copy-endpoint'))).toBe('Copied');
    await vi.advanceTimersByTimeAsync(1000);
    await fireEvent.click($('.copy-token'));
    await vi.advanceTimersByTimeAsync(0);
    expect(text($('.copy-endpoint'))).toBe('Copy');
    expect(text($('.copy-token'))).toBe('Copied');
    await vi.advanceTimersByTimeAsync(500);
    expect(text($('.copy-token'))).toBe('Copy');
  });

  it('falls back to a hidden text area, and a failed copy marks nothing', async () => {
    writeText.mockRejectedValue(new Error('not allowed'));
    const exec = vi.fn(() => true);
    Object.defineProperty(document, 'execCommand', { value: exec, configurable: true });
    const { $ } = await renderSection();
    await fireEvent.click($('.copy-endpoint'));
    await waitFor(() => expect(text($('.copy-endpoint'))).toBe('Copied'));
    expect(exec).toHaveBeenCalledWith('copy');
    expect(document.querySelector('textarea')).toBeNull();

    exec.mockReturnValue(false);
    await fireEvent.click($('.copy-token'));
    await Promise.resolve();
    await Promise.resolve();
    expect(text($('.copy-token'))).toBe('Copy');
  });

  it('says why the stored configuration was not used, until a setting is saved', async () => {
    for (const [refused, words] of [
      ['otherOwner', 'belongs to another user'],
      ['othersCanWrite', 'can be changed by other users']
    ] as const) {
      host.answers.mcp_get_config = () => config({ configRefused: refused });
      host.answers.mcp_set_auto_start = () => config({ autoStart: true });
      const { r, $ } = await renderSection();
      expect(text($('.config-refused'))).toContain(words);
      await fireEvent.click($('.auto-start'));
      await waitFor(() => expect(r.container.querySelector('.config-refused')).toBeNull());
      cleanup();
    }
    setLocale('ja');
    host.answers.mcp_get_config = () => config({ configRefused: 'otherOwner' });
    const { $ } = await renderSection();
    expect(text($('.config-refused'))).toContain('別のユーザーの所有');
    cleanup();
    host.answers.mcp_get_config = () => config();
    const plain = await renderSection();
    expect(plain.r.container.querySelector('.config-refused')).toBeNull();
  });

  it('speaks Japanese only when the page does', async () => {
    setLocale('ja');
    const { $ } = await renderSection();
    expect(text($('.section-title'))).toBe('MCP サーバー');
    expect(text($('.badge'))).toBe('停止');
    expect(text($('.start'))).toBe('起動');
    setLocale('de');
    flushSync();
    expect(text($('.section-title'))).toBe('MCP Server');
    expect(text($('.badge'))).toBe('Stopped');
    expect(text($('.path'))).toBe('(not set — file writes are blocked)');
  });
});
