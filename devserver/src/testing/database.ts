// A migrated in-memory database for store tests, and accounts put into it.
import type Database from 'better-sqlite3';
import { AccountStore } from '../store/accounts';
import { chatStore } from '../store/chats';
import { openDatabase } from '../store/db';

export function openTestDatabase(): Database.Database {
  return openDatabase(':memory:');
}

let accountCounter = 0;

/** A bare account (no session) with that login; returns its id. */
export function addAccount(db: Database.Database, login: string): number {
  accountCounter += 1;
  return new AccountStore(db).insertUser(
    login,
    `key-${login}`,
    `9${String(accountCounter).padStart(9, '0')}`,
    null,
    new Date().toISOString(),
  );
}

/** Bare accounts with these logins, their ids in the same order. */
export function addAccounts(db: Database.Database, ...logins: string[]): number[] {
  return logins.map((login) => addAccount(db, login));
}

/** Three bare accounts, ann, ben and cat, and a group "g" owned by ann that has no members yet. */
export function addGroupOfThree(db: Database.Database): { ann: number; ben: number; cat: number; group: number } {
  const [ann, ben, cat] = addAccounts(db, 'ann', 'ben', 'cat');
  const group = chatStore(db).createChat({ kind: 'group', title: 'g', ownerId: ann });
  return { ann, ben, cat, group };
}
