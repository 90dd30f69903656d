import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  addDays,
  apiStayTime,
  dayText,
  hotelNow,
  hotelToday,
  lineAmount,
  money,
  nights,
  nightsNote,
  parseAmount,
  proposeRate,
  readDayText,
  roundMoney,
  stayInOrder,
  stayText,
  stayTotal,
  usableZone,
  wallClock,
} from './stay';

describe('money as receipts print it', () => {
  it.each([
    [1234567.891, '1,234,567.89'],
    [999.999, '1,000.00'],
    [-5, '-5.00'],
    [0, '0.00'],
    [15000, '15,000.00'],
    [1.005, '1.01'],
    [100, '100.00'],
    [-1234.5, '-1,234.50'],
  ])('%s → %s', (x, text) => {
    expect(money(x)).toBe(text);
  });

  it('rounds halves away from zero without binary drift', () => {
    expect(roundMoney(10.125)).toBe(10.13);
    expect(roundMoney(-10.125)).toBe(-10.13);
    expect(roundMoney(2.675)).toBe(2.68);
    expect(roundMoney(0.1 + 0.2)).toBe(0.3);
  });

  it('reads amounts typed with grouping and refuses junk', () => {
    expect(parseAmount(' 12,500.50 ')).toBe(12500.5);
    expect(parseAmount('')).toBeNaN();
    expect(parseAmount('12a')).toBeNaN();
  });
});

describe('stay arithmetic', () => {
  it.each([
    ['2024-03-05', '14:00', '2024-03-06', '12:00', 1],
    ['2024-03-05', '14:00', '2024-03-06', '15:00', 2],
    ['2024-03-05', '14:00', '2024-03-05', '18:00', 1],
    ['2024-03-05', '14:00', '2024-03-08', '14:00', 3],
    // across the end of February in a leap year
    ['2024-02-28', '12:00', '2024-03-01', '12:00', 2],
  ])('%s %s → %s %s is %i night(s)', (d1, t1, d2, t2, n) => {
    expect(nights({ date: d1, time: t1 }, { date: d2, time: t2 })).toBe(n);
  });

  it.each([
    // a 09:30 walk-in leaving at noon tomorrow pays for two nights
    ['2024-03-05', '09:30', '2024-03-06', '12:00', 'Charged as 2 nights: the stay lasts 26 h 30 min, and every started 24 hours counts as a night.'],
    ['2024-03-05', '14:00', '2024-03-06', '12:00', null],
    ['2024-03-05', '14:00', '2024-03-05', '18:00', null],
    ['2024-03-05', '12:00', '2024-03-07', '13:00', 'Charged as 3 nights: the stay lasts 49 h, and every started 24 hours counts as a night.'],
    ['', '09:30', '2024-03-06', '12:00', null],
  ])('%s %s → %s %s explains the charged nights: %s', (d1, t1, d2, t2, note) => {
    expect(nightsNote({ date: d1, time: t1 }, { date: d2, time: t2 })).toBe(note);
  });

  it('needs both times and a check-out after the check-in', () => {
    expect(nights({ date: '', time: '' }, { date: '2024-03-06', time: '12:00' })).toBeNaN();
    expect(stayInOrder({ date: '2024-03-06', time: '12:00' }, { date: '2024-03-06', time: '12:00' })).toBe(false);
    expect(stayInOrder({ date: '2024-03-06', time: '12:00' }, { date: '2024-03-06', time: '12:01' })).toBe(true);
  });

  it('totals rooms as the server stores them', () => {
    // 2 nights × 10.125 (stored 10.13) + 2 nights × 15000
    expect(stayTotal(2, [{ room_rate: 10.125 }, { room_rate: 15000 }])).toBe(30020.26);
    expect(stayTotal(0, [{ room_rate: 100 }])).toBe(100);
    expect(lineAmount(2.5, 99.999)).toBe(250);
    expect(lineAmount(0, 500)).toBe(500);
  });

  it('proposes the rate from the table, falling back to the base rate', () => {
    const type = {
      base_rate: 12000,
      advanced_rates_enabled: true,
      rates: [
        { booking_type: 'BB', enabled: true, price_1: 14000, price_2: 16000, price_3: 0, price_4_plus: 21000 },
        { booking_type: 'HB', enabled: false, price_1: 20000, price_2: 22000, price_3: 24000, price_4_plus: 26000 },
      ],
    };
    expect(proposeRate(type, 'bb', 1)).toBe(14000);
    expect(proposeRate(type, 'BB', 2)).toBe(16000);
    expect(proposeRate(type, 'BB', 3)).toBe(12000); // price 0 → base
    expect(proposeRate(type, 'BB', 6)).toBe(21000);
    expect(proposeRate(type, 'HB', 2)).toBe(12000); // row disabled
    expect(proposeRate(type, 'FB', 2)).toBe(12000); // no row
    expect(proposeRate({ ...type, advanced_rates_enabled: false }, 'BB', 2)).toBe(12000);
  });
});

describe("stay times on the hotel's clocks, whatever the computer's zone", () => {
  // The computer is set to Los Angeles; the hotel is in Colombo (UTC+5:30).
  let saved: string | undefined;
  beforeEach(() => {
    saved = process.env.TZ;
    process.env.TZ = 'America/Los_Angeles';
  });
  afterEach(() => {
    if (saved === undefined) delete process.env.TZ;
    else process.env.TZ = saved;
  });

  it('runs far from the hotel', () => {
    expect(new Date('2024-03-05T00:00:00Z').getTimezoneOffset()).toBe(480);
  });

  it('shows the instants the server answers on the hotel clock', () => {
    const zone = 'Asia/Colombo';
    expect(wallClock('2024-03-05T08:30:00Z', zone)).toEqual({ date: '2024-03-05', time: '14:00' });
    expect(wallClock('2024-03-04T19:00:00Z', zone)).toEqual({ date: '2024-03-05', time: '00:30' });
    expect(stayText('2024-03-04T19:00:00Z', zone)).toBe('05/03/2024 12:30 AM');
    expect(stayText('2024-03-05T08:30:00+00:00', 'UTC')).toBe('05/03/2024 08:30 AM');
    expect(nights(wallClock('2024-03-05T08:30:00Z', zone), wallClock('2024-03-06T06:30:00Z', zone))).toBe(1);
    // The form sends the hotel's wall clock, which reads back unchanged.
    const typed = { date: '2024-03-05', time: '00:30' };
    expect(apiStayTime(typed)).toBe('2024-03-05T00:30');
    expect(wallClock(apiStayTime(typed), zone)).toEqual(typed);
    // A zone the browser does not know reads as UTC rather than failing.
    expect(usableZone('Mars/Olympus')).toBe('UTC');
    expect(usableZone(zone)).toBe(zone);
  });

  it('takes today and now from the hotel calendar', () => {
    // 00:15 in Colombo on 6 March is still 5 March in UTC and in Los Angeles.
    const now = new Date('2024-03-05T18:45:00Z');
    expect(hotelToday('Asia/Colombo', now)).toBe('2024-03-06');
    expect(hotelNow('Asia/Colombo', now)).toEqual({ date: '2024-03-06', time: '00:15' });
    expect(hotelNow('UTC', now)).toEqual({ date: '2024-03-05', time: '18:45' });
    expect(addDays('2024-02-28', 2)).toBe('2024-03-01');
    expect(addDays('2024-12-31', 1)).toBe('2025-01-01');
  });
});

describe('dates as dd/mm/yyyy', () => {
  it.each([
    ['05/03/2024', '2024-03-05'],
    ['5/3/2024', '2024-03-05'],
    [' 05.03.2024 ', '2024-03-05'],
    ['29/02/2024', '2024-02-29'],
    ['29/02/2023', null],
    ['31/04/2024', null],
    ['2024-03-05', null],
    ['05/03/24', null],
    ['', null],
  ])('%s reads as %s', (text, iso) => {
    expect(readDayText(text)).toBe(iso);
  });

  it('shows a day the way it is typed', () => {
    expect(dayText('2024-03-05')).toBe('05/03/2024');
    expect(readDayText(dayText('2024-12-31'))).toBe('2024-12-31');
    expect(dayText('')).toBe('');
  });
});
