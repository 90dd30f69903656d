// Reads the claims of an access token. The client never verifies the
// signature (the server does); it only needs the permissions and flags to
// decide what to show.

export interface AccessClaims {
  uid: number;
  email: string;
  permissions: string[];
  password_change_required: boolean;
  exp: number;
}

function base64UrlDecode(s: string): string {
  const b64 = s.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((s.length + 3) % 4);
  const bin = atob(b64);
  const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
  return new TextDecoder().decode(bytes);
}

export function decodeClaims(token: string | null | undefined): AccessClaims | null {
  if (!token) return null;
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  try {
    const raw = JSON.parse(base64UrlDecode(parts[1])) as Partial<AccessClaims>;
    if (typeof raw.uid !== 'number') return null;
    return {
      uid: raw.uid,
      email: typeof raw.email === 'string' ? raw.email : '',
      permissions: Array.isArray(raw.permissions) ? raw.permissions.filter((p) => typeof p === 'string' && p !== '') : [],
      password_change_required: raw.password_change_required === true,
      exp: typeof raw.exp === 'number' ? raw.exp : 0,
    };
  } catch {
    return null;
  }
}
