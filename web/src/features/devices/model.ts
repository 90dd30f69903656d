// Paired devices (tills, tablets and print-agent computers on the hotel's
// network) and the pairing requests waiting for an administrator: the records
// and what the screens make of them.

export interface Device {
  id: string;
  name: string;
  platform: string | null;
  approved_by: number | null;
  approved_at: string | null;
  last_seen_at: string | null;
  last_ip: string | null;
  revoked_at: string | null;
  created_at: string;
}

export interface PairingRequest {
  id: string;
  code: string;
  device_name: string;
  platform: string;
  ip: string;
  status: string;
  created_at: string;
  expires_at: string;
}

/** "123456" → "123 456": easier to compare with the code on the device's screen. */
export function codeText(code: string): string {
  return code.length === 6 ? `${code.slice(0, 3)} ${code.slice(3)}` : code;
}

/** Seconds left before a request expires, never below 0. */
export function secondsLeft(expiresAt: string, now: number = Date.now()): number {
  const at = Date.parse(expiresAt);
  if (Number.isNaN(at)) return 0;
  return Math.max(0, Math.floor((at - now) / 1000));
}

/**
 * The computers a printer can hang on: paired devices that are not revoked,
 * marked when their agent is connected now, and the printer's current agent
 * even when it is no longer paired (so the form shows what is stored).
 */
export function agentOptions(paired: Device[], connected: string[], current: string | null): Array<{ value: string; label: string }> {
  const online = new Set(connected);
  const out = paired
    .filter((d) => !d.revoked_at || d.id === current)
    .map((d) => ({ value: d.id, label: `${d.name}${d.revoked_at ? ' (revoked)' : online.has(d.id) ? ' · agent connected' : ''}` }));
  for (const id of [...connected, ...(current ? [current] : [])]) {
    if (!out.some((o) => o.value === id)) out.push({ value: id, label: id });
  }
  return out;
}
