import { describe, expect, it } from 'vitest';
import { agentOptions, codeText, secondsLeft, type Device } from './model';

const device = (id: string, name: string, revoked = false): Device => ({
  id,
  name,
  platform: null,
  approved_by: 1,
  approved_at: '2026-12-18T10:00:00Z',
  last_seen_at: null,
  last_ip: null,
  revoked_at: revoked ? '2026-12-18T11:00:00Z' : null,
  created_at: '2026-12-18T10:00:00Z',
});

describe('pairing codes and expiry', () => {
  it.each([
    ['042917', '042 917'],
    ['12345', '12345'],
  ])('%s is shown as %s', (code, shown) => expect(codeText(code)).toBe(shown));

  it('counts down to zero and never below', () => {
    const now = Date.parse('2026-12-18T10:00:00Z');
    expect(secondsLeft('2026-12-18T10:04:59.900Z', now)).toBe(299);
    expect(secondsLeft('2026-12-18T09:59:00Z', now)).toBe(0);
    expect(secondsLeft('not a time', now)).toBe(0);
  });
});

describe('agent computers for a printer', () => {
  const bar = device('d1', 'Bar till');
  const office = device('d2', 'Office PC', true);
  it.each<[string, string[], string | null, Array<{ value: string; label: string }>]>([
    ['paired devices, the connected one marked', ['d1'], null, [{ value: 'd1', label: 'Bar till · agent connected' }]],
    ['a revoked device is left out', [], null, [{ value: 'd1', label: 'Bar till' }]],
    [
      'unless the printer still names it',
      [],
      'd2',
      [
        { value: 'd1', label: 'Bar till' },
        { value: 'd2', label: 'Office PC (revoked)' },
      ],
    ],
    [
      'an unknown stored id is kept so the form shows it',
      [],
      'x9',
      [
        { value: 'd1', label: 'Bar till' },
        { value: 'x9', label: 'x9' },
      ],
    ],
  ])('%s', (_, connected, current, want) => expect(agentOptions([bar, office], connected, current)).toEqual(want));
});
