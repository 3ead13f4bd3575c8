// Receipts are found for a day and pruned after it.
import { describe, expect, it } from 'vitest';
import { openTestDatabase } from '../testing/database';
import { RECEIPT_KEEP_MS, sendReceiptStore } from './sendReceipts';

describe('send receipts', () => {
  it('keeps a receipt for a day, per sender, and prunes it once a later one is recorded', () => {
    const db = openTestDatabase();
    const receipts = sendReceiptStore(db);
    const t0 = 1_000_000_000;
    const receipt = { target: 'group:message chat:1', messageId: 7, ack: { tmpId: 'a', id: '7' } };
    receipts.record(1, 'a', receipt, t0);
    const rows = () => (db.prepare('SELECT COUNT(*) AS n FROM send_receipts').get() as { n: number }).n;

    const cases: Array<[string, number, number, boolean]> = [
      ['same sender, just after', 1, t0 + 1, true],
      ['same sender, at the end of the day', 1, t0 + RECEIPT_KEEP_MS - 1, true],
      ['same sender, a day later', 1, t0 + RECEIPT_KEEP_MS, false],
      ['another sender', 2, t0 + 1, false],
    ];
    for (const [name, sender, now, found] of cases) {
      expect(receipts.find(sender, 'a', now), name).toEqual(found ? receipt : null);
    }

    receipts.record(1, 'b', { ...receipt, messageId: 8 }, t0 + RECEIPT_KEEP_MS - 1);
    expect(rows()).toBe(2);
    receipts.record(1, 'c', { ...receipt, messageId: 9 }, t0 + RECEIPT_KEEP_MS);
    expect(rows()).toBe(2);
    expect(receipts.find(1, 'b', t0 + RECEIPT_KEEP_MS)).toMatchObject({ messageId: 8 });

    // A stale receipt whose key comes again is replaced, not a conflict.
    receipts.record(1, 'b', { ...receipt, messageId: 10 }, t0 + 3 * RECEIPT_KEEP_MS);
    expect(receipts.find(1, 'b', t0 + 3 * RECEIPT_KEEP_MS)).toMatchObject({ messageId: 10 });
  });
});
