import { describe, expect, it } from 'vitest';
import { cssFontFamily } from './fonts';

describe('font names in CSS', () => {
  it.each([
    ['monospace', 'monospace'],
    ['', 'monospace'],
    ['Fira Code', '"Fira Code"'],
    ['Monospace', '"Monospace"'],
    ['inherit', '"inherit"'],
    ['x} .cm-content{color:red} .x{', '"x} .cm-content{color:red} .x{"'],
    ['a"; color: red; x:"', '"a\\"; color: red; x:\\""'],
    ['back\\slash', '"back\\\\slash"'],
    ['line\nbreak', '"line\\a break"']
  ])('font family %j is written as %s and stays one declaration', (name, css) => {
    expect(cssFontFamily(name)).toBe(css);
    const style = document.createElement('style');
    style.textContent = `.probe { font-family: ${cssFontFamily(name)}; } .after { color: blue; }`;
    document.head.append(style);
    const rules = [...style.sheet!.cssRules] as CSSStyleRule[];
    style.remove();
    expect(rules.map((r) => r.selectorText)).toEqual(['.probe', '.after']);
    expect(rules[0].style.length).toBe(1);
  });
});
