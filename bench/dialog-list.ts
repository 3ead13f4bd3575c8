// Run by bench/dialog-list. Prints the p50 of the dialog list call for a user whose one direct chat
// holds COUNT sent-then-deleted messages, and for a user whose one direct chat is empty (the
// baseline). The goal: the list does not grow with deleted messages, within 2 x the empty chat's.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer } from '../devserver/src/server';
import { EULA_VERSION } from '../devserver/src/features/accounts';
import { hashAccountKey, hashToken, newAccountKey, newPublicNumber, newSessionToken } from '../devserver/src/secrets';
import { chatStore } from '../devserver/src/store/chats';
import { messageStore, textMessage } from '../devserver/src/store/messages';
import { reportFigure } from './report';

const COUNT = Number(process.argv[2] ?? 200_000);
const CALLS = process.env.QIR_BENCH_QUICK ? 40 : 200;
const WARMUP = 10;

function p50(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.max(0, Math.ceil(sorted.length / 2) - 1)];
}

async function main(): Promise<void> {
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qir-bench-dialog-list-'));
  const server = await startServer({ port: 0, dataDir, rateLimits: false });
  try {
    const { ctx } = server;
    const user = (login: string) => {
      const now = new Date().toISOString();
      const id = ctx.accounts.insertUser(login, hashAccountKey(newAccountKey()), newPublicNumber(), EULA_VERSION, now);
      const token = newSessionToken();
      ctx.accounts.insertSession(hashToken(token), id, null, now);
      return { id, token };
    };
    const [sender, flooded, quiet, friend] = ['sender', 'flooded', 'quiet', 'friend'].map(user);
    const chats = chatStore(ctx.db);
    const messages = messageStore(ctx.db);
    const flood = chats.directChat(sender.id, flooded.id, true)!;
    chats.directChat(friend.id, quiet.id, true);

    const seedStart = performance.now();
    const start = Date.now() - COUNT;
    ctx.db.transaction(() => {
      const deletedAt = new Date().toISOString();
      for (let i = 0; i < COUNT; i += 1) {
        const row = messages.insertMessage(textMessage(flood.id, sender.id, `сообщение ${i}`, start + i));
        messages.markMessageDeleted(row.id, deletedAt);
      }
    })();
    console.log(`seeded ${COUNT} sent-then-deleted messages in ${((performance.now() - seedStart) / 1000).toFixed(1)} s`);

    const list = async (who: { id: number; token: string }): Promise<number> => {
      const t = performance.now();
      const res = await fetch(`${server.origin}/api/dialogs/all?user_id=${who.id}`, { headers: { Authorization: `Bearer ${who.token}` } });
      const body = (await res.json()) as { dialogs?: unknown[] };
      if (res.status !== 200 || body.dialogs?.length !== 1) throw new Error(`dialog list: ${res.status}`);
      return performance.now() - t;
    };
    const empty: number[] = [];
    const deleted: number[] = [];
    // Interleaved, so both see the same machine load.
    for (let i = 0; i < CALLS + WARMUP; i += 1) {
      const a = await list(quiet);
      const b = await list(flooded);
      if (i >= WARMUP) {
        empty.push(a);
        deleted.push(b);
      }
    }
    const value = p50(deleted);
    const baseline = p50(empty);
    console.log(`dialog list p50: ${value.toFixed(2)} ms with ${COUNT} deleted messages, ${baseline.toFixed(2)} ms with an empty chat`);
    console.log(`ratio ${(value / baseline).toFixed(2)} (goal <= 2)`);
    reportFigure({
      bench: 'dialog-list',
      figure: 'deleted.p50',
      label: `dialog list call, one chat of ${COUNT} sent-then-deleted messages, p50 over ${CALLS} (baseline: an empty chat)`,
      value,
      unit: 'ms',
      baseline,
      goal: '<= 2 x baseline',
    });
  } finally {
    await server.close();
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
}

main().catch((err: unknown) => {
  console.error(err);
  process.exit(1);
});
