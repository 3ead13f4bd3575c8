// The demo world of `--demo`: a few users, a group with a conversation, channels with posts, and
// a welcome for every account registered afterwards.
import type { DemoUser, DemoWorld, ServerContext } from './context';
import { DemoStore } from './store/demo';
import { chatStore } from './store/chats';
import { memberStore } from './store/members';
import { messageStore, textMessage } from './store/messages';
import { UserStore } from './store/users';
import { hashAccountKey, newAccountKey, newPublicNumber } from './secrets';

const DEMO_USERS: Array<{ login: string; name: string; familia: string; about: string }> = [
  { login: 'alisa', name: 'Алиса', familia: 'Морозова', about: 'Веду канал «Новости QIR».' },
  { login: 'boris', name: 'Борис', familia: 'Лебедев', about: 'Люблю горы и хорошие фотографии.' },
  { login: 'vera', name: 'Вера', familia: 'Соколова', about: 'Дизайнер интерфейсов.' },
  { login: 'grigory', name: 'Григорий', familia: 'Орлов', about: 'Пишу код и иногда стихи.' },
];

const GROUP_CONVERSATION: Array<[number, string]> = [
  [0, 'Всем привет! Это общий чат демо-сервера QIR.'],
  [1, 'Привет! Уже проверил звонки — работает отлично.'],
  [2, 'А я загрузила новую аватарку группы, посмотрите в информации о чате.'],
  [3, 'Кто знает, как закрепить сообщение? Нашёл: правый клик → «Закрепить».'],
  [0, 'Новичков добавляем сюда автоматически — поздоровайтесь с ними 🙂'],
];

/** What the first demo users write to every newcomer, one direct chat each. */
const DIRECT_GREETINGS = [
  'Привет! Это демо-сервер QIR. Напиши мне что-нибудь или загляни в общий чат.',
  'Привет! Ответь мне — и увидишь мои истории вверху списка чатов.',
  'Добро пожаловать! Если понадобится помощь с настройками, пиши.',
];

const CHANNEL_POSTS = [
  'Добро пожаловать в канал «Новости QIR»! Здесь появляются анонсы и заметки о новых возможностях.',
  'Сообщения в обычных чатах шифруются на вашем устройстве для ключа сервера, а секретные чаты — между устройствами.',
  'Совет дня: выделите несколько чатов, чтобы закрепить, отключить уведомления или архивировать их разом.',
];

const TIPS_POSTS = [
  'Голосовое сообщение можно записать, удерживая кнопку микрофона.',
  'В настройках профиля можно указать имя, отчество, фамилию и дату рождения.',
];

function readWorld(ctx: ServerContext): DemoWorld | null {
  const demo = new DemoStore(ctx.db);
  const map = demo.entries();
  if (!map.has('group') || !map.has('channel')) return null;
  return { users: demo.users(), groupId: map.get('group')!, channelId: map.get('channel')! };
}

/** Makes the demo world once; later starts find it again. */
export function seedDemoWorld(ctx: ServerContext): DemoWorld {
  const existing = readWorld(ctx);
  if (existing) return existing;
  const db = ctx.db;
  const chats = chatStore(db);
  const members = memberStore(db);
  const messages = messageStore(db);
  const demo = new DemoStore(db);
  return db.transaction(() => {
    const users: DemoUser[] = DEMO_USERS.map((u) => {
      const existing = ctx.accounts.userByLogin(u.login);
      if (existing) return { id: existing.id, login: u.login };
      // Demo accounts get a key nobody knows: they are participants, not accounts to sign in with.
      const id = demo.addUser({
        login: u.login,
        keyHash: hashAccountKey(newAccountKey()),
        idNew: newPublicNumber(),
        name: u.name,
        familia: u.familia,
        about: u.about,
        createdAt: new Date().toISOString(),
      });
      return { id, login: u.login };
    });
    const now = Date.now();
    const [alisa, boris] = users;

    const groupId = chats.createChat({
      kind: 'group',
      title: 'QIR: общий чат',
      description: 'Общий чат демо-сервера',
      isPublic: true,
      ownerId: alisa.id,
      now: now - 6 * 3600_000,
    });
    users.forEach((u, i) => members.addMember(groupId, u.id, i === 0 ? 'owner' : i === 1 ? 'admin' : 'member'));
    GROUP_CONVERSATION.forEach(([who, text], i) =>
      messages.insertMessage(textMessage(groupId, users[who].id, text, now - (5 - i) * 1800_000)),
    );

    const channelId = chats.createChat({
      kind: 'channel',
      title: 'Новости QIR',
      description: 'Анонсы и заметки о мессенджере',
      isPublic: true,
      ownerId: alisa.id,
      now: now - 48 * 3600_000,
    });
    users.forEach((u, i) => members.addMember(channelId, u.id, i === 0 ? 'owner' : 'viewer'));
    CHANNEL_POSTS.forEach((text, i) => messages.insertMessage(textMessage(channelId, alisa.id, text, now - (3 - i) * 7200_000)));

    const tipsId = chats.createChat({
      kind: 'channel',
      title: 'Советы и приёмы',
      description: 'Короткие подсказки',
      isPublic: true,
      ownerId: boris.id,
      now: now - 72 * 3600_000,
    });
    members.addMember(tipsId, boris.id, 'owner');
    members.addMember(tipsId, alisa.id, 'viewer');
    TIPS_POSTS.forEach((text, i) => messages.insertMessage(textMessage(tipsId, boris.id, text, now - (2 - i) * 9000_000)));

    demo.record('group', groupId);
    demo.record('channel', channelId);
    demo.record('tips', tipsId);
    return { users, groupId, channelId };
  })();
}

/** Adds a newly registered account to the demo group and channel and greets it. */
export function welcomeNewUser(ctx: ServerContext, userId: number): void {
  const world = readWorld(ctx);
  if (!world || world.users.length === 0) return;
  const chats = chatStore(ctx.db);
  const members = memberStore(ctx.db);
  const messages = messageStore(ctx.db);
  const user = new UserStore(ctx.db).card(userId);
  if (!user) return;
  const host = world.users[0];
  ctx.db.transaction(() => {
    members.addMember(world.groupId, userId, 'member');
    members.addMember(world.channelId, userId, 'viewer');
    const now = Date.now();
    messages.insertMessage(textMessage(world.groupId, host.id, `Поприветствуем нового участника: ${user.login}! 👋`, now));
    // The demo users with stories write to the newcomer; an answer makes them contacts, who see
    // each other's stories.
    world.users.slice(0, DIRECT_GREETINGS.length).forEach((demoUser, i) => {
      const direct = chats.directChat(demoUser.id, userId, true)!;
      messages.insertMessage(textMessage(direct.id, demoUser.id, DIRECT_GREETINGS[i], now + 1 + i));
    });
  })();
}
