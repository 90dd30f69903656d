// Field checks shared by the forms. They mirror the server's rules so staff
// see the problem next to the field before anything is sent; the server
// still has the last word.

export function utf8Length(s: string): number {
  return new TextEncoder().encode(s).length;
}

type Check = (value: string) => string | null;

export const required =
  (what: string): Check =>
  (v) =>
    v.trim() === '' ? `${what} is required` : null;

export const loginEmail: Check = (v) => {
  if (v.trim() === '') return 'E-mail is required';
  return v.includes('@') ? null : 'Enter an e-mail address (it is the login and need not be real)';
};

/** Stricter form for addresses the server checks as real e-mail addresses (onboarding, reset requests). */
export const realEmail: Check = (v) => {
  const t = v.trim();
  if (t === '') return 'E-mail is required';
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(t) ? null : 'Enter a valid e-mail address';
};

export const newPassword: Check = (v) => {
  if (utf8Length(v) < 8) return 'Use at least 8 characters';
  if (utf8Length(v) > 72) return 'Use at most 72 bytes (fewer for non-Latin letters)';
  return null;
};

export const matches =
  (other: () => string): Check =>
  (v) =>
    v === other() ? null : 'The passwords do not match';

export const hotelName: Check = (v) => {
  const n = utf8Length(v.trim());
  if (n === 0) return 'Hotel name is required';
  return n > 150 ? 'Hotel name must be at most 150 bytes (fewer for Sinhala or Tamil letters)' : null;
};

export const resetCode: Check = (v) => (/^\d{6}$/.test(v.trim()) ? null : 'Enter the 6-digit code from the e-mail');

/** Recovery keys may be typed in any case, with or without dashes and blanks. */
export function normaliseRecoveryKey(v: string): string {
  return v.toUpperCase().replace(/[\s-]/g, '');
}

export const recoveryKey: Check = (v) =>
  /^[A-HJKMNP-Z2-9]{24}$/.test(normaliseRecoveryKey(v)) ? null : 'A recovery key has 24 letters and digits, like ABCD-EFGH-…';
