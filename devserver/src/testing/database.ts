// A migrated in-memory database for store tests, and accounts put into it.
import type Database from 'better-sqlite3';
import { AccountStore } from '../store/accounts';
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
