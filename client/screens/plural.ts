// Russian counts: the noun after a number takes the form Intl.PluralRules('ru') names for it
// ("1 участник", "3 участника", "5 участников", "21 участник").

export interface NounForms {
  /** 1, 21, 101, ... */
  one: string;
  /** 2–4, 22–24, ... */
  few: string;
  /** 0, 5–20, 25–30, ..., 11–14 */
  many: string;
}

export const MEMBERS: NounForms = { one: 'участник', few: 'участника', many: 'участников' };
export const SUBSCRIBERS: NounForms = { one: 'подписчик', few: 'подписчика', many: 'подписчиков' };
export const CHATS: NounForms = { one: 'чат', few: 'чата', many: 'чатов' };
/** After "для", "с": "для 1 чата", "для 2 чатов". */
export const CHATS_OF: NounForms = { one: 'чата', few: 'чатов', many: 'чатов' };
export const MATCHES: NounForms = { one: 'совпадение', few: 'совпадения', many: 'совпадений' };

let rules: Intl.PluralRules | null = null;

/** The noun's form for the count (fractions take the "few" form, as Russian writes "1,5 участника"). */
export function nounFor(count: number, forms: NounForms): string {
  rules ??= new Intl.PluralRules('ru');
  const category = rules.select(count);
  if (category === 'one') return forms.one;
  if (category === 'many') return forms.many;
  return forms.few;
}

/** The count and its noun: countText(3, MEMBERS) is "3 участника". */
export function countText(count: number, forms: NounForms): string {
  return `${count} ${nounFor(count, forms)}`;
}
