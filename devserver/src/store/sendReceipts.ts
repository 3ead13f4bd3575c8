// Receipts of realtime sends: the first acknowledgement given to each (sender, client id), kept at
// least a day, so a repeated send is answered with it and neither stored nor relayed again.
import type Database from 'better-sqlite3';
import { onePerDatabase } from './db';

/** How long a receipt is kept. */
export const RECEIPT_KEEP_MS = 24 * 60 * 60 * 1000;

export interface SendReceipt {
  /** Where the first send went (its event and room), so a client id reused elsewhere is told apart. */
  target: string;
  messageId: number;
  ack: Record<string, unknown>;
}

export class SendReceiptStore {
  private readonly s;

  constructor(db: Database.Database) {
    const p = (sql: string) => db.prepare(sql);
    this.s = {
      find: p('SELECT target, message_id, ack_json FROM send_receipts WHERE sender_id = ? AND client_id = ? AND created_at_ms > ?'),
      // A stale receipt under the same key is replaced; the pruning below may not have reached it yet.
      insert: p(
        `INSERT INTO send_receipts (sender_id, client_id, target, message_id, ack_json, created_at_ms)
         VALUES (?, ?, ?, ?, ?, ?)
         ON CONFLICT (sender_id, client_id) DO UPDATE SET target = excluded.target, message_id = excluded.message_id,
           ack_json = excluded.ack_json, created_at_ms = excluded.created_at_ms`,
      ),
      prune: p('DELETE FROM send_receipts WHERE created_at_ms <= ?'),
    };
  }

  /** The receipt of an earlier send by this sender with this client id, if it is still kept. */
  find(senderId: number, clientId: string, now = Date.now()): SendReceipt | null {
    const row = this.s.find.get(senderId, clientId, now - RECEIPT_KEEP_MS) as
      | { target: string; message_id: number; ack_json: string }
      | undefined;
    if (!row) return null;
    return { target: row.target, messageId: row.message_id, ack: JSON.parse(row.ack_json) as Record<string, unknown> };
  }

  /** Keeps the acknowledgement of an accepted send and drops receipts past their day. */
  record(senderId: number, clientId: string, receipt: SendReceipt, now = Date.now()): void {
    this.s.prune.run(now - RECEIPT_KEEP_MS);
    this.s.insert.run(senderId, clientId, receipt.target, receipt.messageId, JSON.stringify(receipt.ack), now);
  }
}

/** One receipt store per database. */
export const sendReceiptStore = onePerDatabase((db) => new SendReceiptStore(db));
