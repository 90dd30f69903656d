// The keys shown once (recovery key, backup key): their text file and the
// clipboard, which must also work on a plain-http LAN page where the
// asynchronous clipboard API is missing.

export interface ShownKey {
  label: string;
  value: string;
}

export const KEYS_FILE_NAME = 'tovrel-keys.txt';

export function keysFileText(keys: ShownKey[], account?: string, when: Date = new Date()): string {
  const lines = ['Tovrel Hotel — keep this file somewhere safe, away from this computer.', ''];
  if (account) lines.push(`Account: ${account}`);
  lines.push(`Saved: ${when.toISOString().slice(0, 10)}`, '');
  for (const k of keys) lines.push(`${k.label}: ${k.value}`);
  return lines.join('\n') + '\n';
}

export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // fall through to the selection-based copy
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  let ok: boolean;
  try {
    ok = document.execCommand('copy');
  } finally {
    document.body.removeChild(area);
  }
  return ok;
}

export function saveTextFile(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}
