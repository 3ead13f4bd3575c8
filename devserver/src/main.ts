// Command line of the development server:
//   tsx devserver/src/main.ts [--port N] [--data-dir DIR] [--demo] [--allow-origin ORIGIN] ...
//   (test runs add --fault-control: server faults set and cleared through a loopback control route)
//   tsx devserver/src/main.ts ban <fingerprint> | --user LOGIN --reason TEXT [--until ISO] [--data-dir DIR]
//   tsx devserver/src/main.ts unban <fingerprint> | --user LOGIN [--data-dir DIR]
import { parseArgs } from 'node:util';
import { defaultDataDir, openContext, resolveConfig, startServer, DEFAULT_PORT } from './server';
import { banDevice, banUser, unbanDevice, unbanUser } from './features/accounts';
import { parseAccountLimits } from './rateLimit';

const USAGE = `Usage:
  npm run devserver -- [--port N] [--data-dir DIR] [--demo] [--allow-origin ORIGIN]
                       [--body-limit BYTES] [--upload-limit BYTES] [--device-limit N] [--ice-servers JSON]
                       [--rate-limits on|off] [--chats-per-hour N] [--account-limit NAME=COUNT]...
                       [--storage-quota BYTES] [--call-limit N] [--fault-control]
  npm run devserver -- ban <fingerprint> --reason TEXT [--until ISO-DATE] [--data-dir DIR]
  npm run devserver -- ban --user LOGIN --reason TEXT [--until ISO-DATE] [--data-dir DIR]
  npm run devserver -- unban <fingerprint> | --user LOGIN [--data-dir DIR]`;

function positiveInt(name: string, value: string | undefined, allowZero = false): number | undefined {
  if (value === undefined) return undefined;
  const n = Number(value);
  if (!Number.isSafeInteger(n) || n < (allowZero ? 0 : 1)) throw new Error(`--${name} needs a whole number`);
  return n;
}

async function main(argv: string[]): Promise<number> {
  const { values, positionals } = parseArgs({
    args: argv,
    allowPositionals: true,
    options: {
      port: { type: 'string' },
      'data-dir': { type: 'string' },
      demo: { type: 'boolean' },
      'allow-origin': { type: 'string' },
      'body-limit': { type: 'string' },
      'upload-limit': { type: 'string' },
      'device-limit': { type: 'string' },
      'ice-servers': { type: 'string' },
      'rate-limits': { type: 'string' },
      'chats-per-hour': { type: 'string' },
      'account-limit': { type: 'string', multiple: true },
      'storage-quota': { type: 'string' },
      'call-limit': { type: 'string' },
      'fault-control': { type: 'boolean' },
      reason: { type: 'string' },
      user: { type: 'string' },
      until: { type: 'string' },
      help: { type: 'boolean', short: 'h' },
    },
  });
  if (values.help) {
    console.log(USAGE);
    return 0;
  }
  const dataDir = values['data-dir'] ?? defaultDataDir();
  const [command, fingerprint] = positionals;

  if ((command === 'ban' || command === 'unban') && values.user !== undefined) {
    if (positionals.length !== 1) throw new Error(`${command} --user takes no device fingerprint`);
    const login = values.user;
    const ctx = openContext(resolveConfig({ dataDir }));
    try {
      if (command === 'ban') {
        const ban = banUser(ctx, login, values.reason ?? '', values.until ?? null);
        console.log(`banned account ${login} until ${ban.until_at}: ${ban.reason}`);
      } else {
        console.log(unbanUser(ctx, login) ? `unbanned account ${login}` : `account ${login} was not banned`);
      }
    } finally {
      ctx.db.close();
    }
    return 0;
  }
  if (command === 'ban' || command === 'unban') {
    if (!fingerprint || positionals.length !== 2) throw new Error(`${command} needs one device fingerprint`);
    const ctx = openContext(resolveConfig({ dataDir }));
    try {
      if (command === 'ban') {
        const ban = banDevice(ctx, fingerprint, values.reason ?? '', values.until ?? null);
        console.log(`banned ${fingerprint} until ${ban.until_at}: ${ban.reason}`);
      } else {
        console.log(unbanDevice(ctx, fingerprint) ? `unbanned ${fingerprint}` : `${fingerprint} was not banned`);
      }
    } finally {
      ctx.db.close();
    }
    return 0;
  }
  if (command !== undefined) throw new Error(`unknown command: ${command}`);

  let iceServers: unknown[] | undefined;
  if (values['ice-servers'] !== undefined) {
    const parsed: unknown = JSON.parse(values['ice-servers']);
    if (!Array.isArray(parsed)) throw new Error('--ice-servers needs a JSON array');
    iceServers = parsed;
  }
  const rateLimits = values['rate-limits'];
  if (rateLimits !== undefined && rateLimits !== 'on' && rateLimits !== 'off') throw new Error('--rate-limits is on or off');
  const server = await startServer({
    port: positiveInt('port', values.port, true) ?? DEFAULT_PORT,
    dataDir,
    demo: values.demo ?? false,
    allowOrigin: values['allow-origin'],
    bodyLimit: positiveInt('body-limit', values['body-limit']),
    uploadLimit: positiveInt('upload-limit', values['upload-limit']),
    deviceAccountLimit: positiveInt('device-limit', values['device-limit']),
    iceServers,
    rateLimits: rateLimits === undefined ? undefined : rateLimits === 'on',
    chatsPerHour: positiveInt('chats-per-hour', values['chats-per-hour']),
    accountLimits: parseAccountLimits(values['account-limit'] ?? []),
    storageQuota: positiveInt('storage-quota', values['storage-quota']),
    callLimit: positiveInt('call-limit', values['call-limit']),
    faultControl: values['fault-control'] ?? false,
  });
  const notes = `${values.demo ? ', demo' : ''}${values['fault-control'] ? ', fault control on' : ''}`;
  console.log(`QIR devserver on ${server.origin} (data: ${dataDir}${notes})`);
  const stop = () => {
    void server.close().then(() => process.exit(0));
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
  return -1;
}

main(process.argv.slice(2)).then(
  (code) => {
    if (code >= 0) process.exit(code);
  },
  (err: unknown) => {
    console.error(err instanceof Error ? err.message : String(err));
    console.error(USAGE);
    process.exit(2);
  },
);
