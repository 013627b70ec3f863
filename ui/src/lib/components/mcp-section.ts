// The MCP section's own pieces: the status record, the token mask, the
// client set-up snippets, its two-language texts and the clipboard.
export interface McpConfig {
  running: boolean;
  port: number;
  token: string;
  workspace: string | null;
  accessMode: 'readOnly' | 'readWrite';
  autoStart: boolean;
  endpoint: string;
  /** Set when mcp.json was not used at start because another user owns it or may write it. */
  configRefused?: 'otherOwner' | 'othersCanWrite';
}

export type CopyItem = '' | 'endpoint' | 'token' | 'cc' | 'cd';

export const COPIED_MS = 1500;
const BULLETS = '••••••••••••';

/** First 8 and last 4 characters around 12 bullets; a token too short for that shows none of itself. */
export function maskedToken(token: string): string {
  if (token.length <= 12) return BULLETS;
  return token.slice(0, 8) + BULLETS + token.slice(-4);
}

export function claudeCodeSnippet(endpoint: string, token: string): string {
  return `claude mcp add --transport http vostrel ${endpoint} --header "Authorization: Bearer ${token}"`;
}

export function claudeDesktopSnippet(endpoint: string, token: string): string {
  const server = { command: 'npx', args: ['-y', 'mcp-remote', endpoint, '--header', `Authorization: Bearer ${token}`] };
  return JSON.stringify({ mcpServers: { vostrel: server } }, null, 2);
}

// The section keeps its own texts: English, and Japanese when the page is in Japanese.
const texts = {
  title: ['Server', 'サーバー'],
  status: ['Status', '状態'],
  running: ['Running', '起動中'],
  stopped: ['Stopped', '停止'],
  start: ['Start', '起動'],
  stop: ['Stop', '停止'],
  port: ['Port', 'ポート'],
  apply: ['Apply', '適用'],
  access: ['Access', 'アクセス'],
  readOnly: ['Read only', '読み取り'],
  readWrite: ['Read/Write', '読み書き'],
  workspace: ['Workspace folder', 'ワークスペース'],
  noWorkspace: ['(not set — file writes are blocked)', '(未設定 — 書き込みは拒否)'],
  choose: ['Choose', '選択'],
  clear: ['Clear', '解除'],
  autoStart: ['Start on launch', '起動時に自動有効化'],
  endpoint: ['Endpoint', 'エンドポイント'],
  token: ['Auth token', '認証トークン'],
  show: ['Show', '表示'],
  hide: ['Hide', '隠す'],
  copy: ['Copy', 'コピー'],
  copied: ['Copied', 'コピー済'],
  regenerate: ['Regenerate', '再生成'],
  setup: ['Client setup', 'クライアント設定'],
  otherOwner: [
    'mcp.json belongs to another user, so its token, workspace and automatic start were not used and the server was not started. Changing any setting here writes a file of your own.',
    'mcp.json が別のユーザーの所有のため、そのトークン・ワークスペース・自動起動は使わず、サーバーも起動しませんでした。ここで設定を変えると自分のファイルとして書き直されます。'
  ],
  othersCanWrite: [
    'mcp.json can be changed by other users, so its token, workspace and automatic start were not used and the server was not started. Changing any setting here writes a file only you can change.',
    'mcp.json は他のユーザーも書き換えられるため、そのトークン・ワークスペース・自動起動は使わず、サーバーも起動しませんでした。ここで設定を変えると自分だけが書き換えられるファイルとして書き直されます。'
  ],
  hint: [
    'Claude Desktop connects via the mcp-remote stdio bridge (Node.js required).',
    'Claude Desktop は mcp-remote (stdio ブリッジ) 経由で接続します（Node.js が必要）。'
  ]
} as const;

export type TextKey = keyof typeof texts;

export function mcpText(key: TextKey, locale: string): string {
  return texts[key][locale === 'ja' ? 1 : 0];
}

export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/** The clipboard, or a hidden text area when the clipboard API is refused; false when neither worked. */
export async function writeClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.appendChild(area);
    try {
      area.select();
      return document.execCommand('copy');
    } catch {
      return false;
    } finally {
      area.remove();
    }
  }
}
