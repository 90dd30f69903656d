import { describe, expect, it } from 'vitest';
import { decodeClaims } from '../api/jwt';
import { keysFileText } from './keys';
import { hotelName, loginEmail, newPassword, normaliseRecoveryKey, recoveryKey } from './validate';

describe('field checks', () => {
  it('measures the hotel name in bytes after trimming, as the server does', () => {
    expect(hotelName('  ')).not.toBeNull();
    expect(hotelName(' ' + 'a'.repeat(150) + ' ')).toBeNull();
    expect(hotelName('a'.repeat(151))).not.toBeNull();
    expect(hotelName('é'.repeat(75))).toBeNull();
    expect(hotelName('é'.repeat(76))).not.toBeNull();
    expect(hotelName('ශ්‍රී ලංකා')).toBeNull();
  });

  it('counts password length in bytes: 8 at least, 72 at most', () => {
    expect(newPassword('1234567')).not.toBeNull();
    expect(newPassword('12345678')).toBeNull();
    expect(newPassword('x'.repeat(72))).toBeNull();
    expect(newPassword('x'.repeat(73))).not.toBeNull();
    expect(newPassword('ශ'.repeat(3))).toBeNull(); // 9 bytes
  });

  it('accepts any login with an @, as setup does', () => {
    expect(loginEmail('admin@hotel')).toBeNull();
    expect(loginEmail('admin')).not.toBeNull();
  });

  it('takes recovery keys in any case, with blanks or dashes', () => {
    expect(normaliseRecoveryKey('abcd efgh-jkmn\tpqrs-tuvw xyz2')).toBe('ABCDEFGHJKMNPQRSTUVWXYZ2');
    expect(recoveryKey('abcd efgh jkmn pqrs tuvw xyz2')).toBeNull();
    expect(recoveryKey('ABCD-EFGH-JKMN-PQRS-TUVW-XYZ')).not.toBeNull();
    // I, L, O, 0 and 1 are never in a key.
    expect(recoveryKey('ABCD-EFGH-JKMN-PQRS-TUVW-XYZ1')).not.toBeNull();
    expect(recoveryKey('ABCD-EFGH-JKMN-PQRS-TUVW-XYZO')).not.toBeNull();
  });
});

describe('access token claims', () => {
  const token = (claims: object) =>
    `h.${Buffer.from(JSON.stringify(claims)).toString('base64url')}.sig`;

  it('reads the permissions and the password-change flag, including non-ASCII e-mail', () => {
    const c = decodeClaims(token({ uid: 7, email: 'නිමල්@hotel.lk', permissions: ['page:pos', ''], password_change_required: true, exp: 99 }));
    expect(c).toEqual({ uid: 7, email: 'නිමල්@hotel.lk', permissions: ['page:pos'], password_change_required: true, exp: 99 });
  });

  it.each([null, '', 'not-a-token', 'a.%%%.c', token({ email: 'x' })])('gives nothing for %j', (t) => {
    expect(decodeClaims(t)).toBeNull();
  });
});

describe('the keys file', () => {
  it('holds every key with its label', () => {
    const text = keysFileText(
      [
        { label: 'Recovery key', value: 'AAAA-BBBB' },
        { label: 'Backup key', value: 'secret-backup' },
      ],
      'owner@hotel.lk',
      new Date('2025-03-14T10:00:00Z'),
    );
    expect(text).toContain('Account: owner@hotel.lk\n');
    expect(text).toContain('Saved: 2025-03-14\n');
    expect(text).toContain('Recovery key: AAAA-BBBB\nBackup key: secret-backup\n');
  });
});
