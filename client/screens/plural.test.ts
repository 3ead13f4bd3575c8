import { describe, expect, it } from 'vitest';
import { CHATS, CHATS_OF, MATCHES, MEMBERS, SUBSCRIBERS, countText, nounFor } from './plural';

describe('countText', () => {
  it.each<[number, string, string, string]>([
    [0, '0 участников', '0 подписчиков', '0 чатов'],
    [1, '1 участник', '1 подписчик', '1 чат'],
    [2, '2 участника', '2 подписчика', '2 чата'],
    [5, '5 участников', '5 подписчиков', '5 чатов'],
    [11, '11 участников', '11 подписчиков', '11 чатов'],
    [21, '21 участник', '21 подписчик', '21 чат'],
    [22, '22 участника', '22 подписчика', '22 чата'],
    [25, '25 участников', '25 подписчиков', '25 чатов'],
    [111, '111 участников', '111 подписчиков', '111 чатов'],
    [104, '104 участника', '104 подписчика', '104 чата'],
  ])('%i', (count, members, subscribers, chats) => {
    expect(countText(count, MEMBERS)).toBe(members);
    expect(countText(count, SUBSCRIBERS)).toBe(subscribers);
    expect(countText(count, CHATS)).toBe(chats);
  });

  it.each<[number, string, string]>([
    [1, 'для 1 чата', '1 совпадение'],
    [3, 'для 3 чатов', '3 совпадения'],
    [11, 'для 11 чатов', '11 совпадений'],
    [21, 'для 21 чата', '21 совпадение'],
  ])('%i after a preposition, and matches', (count, chatsOf, matches) => {
    expect(`для ${countText(count, CHATS_OF)}`).toBe(chatsOf);
    expect(countText(count, MATCHES)).toBe(matches);
  });

  it('gives a fraction the form Russian writes after it', () => {
    expect(nounFor(1.5, MEMBERS)).toBe('участника');
  });
});
