const panda = require('@pandacss/dev/postcss');

// Panda's reset and its utilities' defaults reach every element and every element's ::before,
// ::after and ::backdrop. The page shows no generated content, and reads none of the utilities'
// variables that the defaults set on every element (each would give every element a set of
// custom properties of its own). Without them the web view resolves one style per element
// instead of three, and every style recalculation of the editor is the cheaper for it.
const GENERATED = new Set([':before', '::before', ':after', '::after', '::backdrop']);

function universalRulesOnly(root) {
    const read = new Set();
    root.walkDecls((decl) => {
        for (const match of decl.value.matchAll(/var\(\s*(--[\w-]+)/g))
            read.add(match[1]);
    });
    root.walkRules((rule) => {
        const selectors = rule.selectors;
        if (!selectors.some((selector) => /(^|\s)\*$/.test(selector)))
            return;
        const kept = selectors.filter((selector) => !GENERATED.has(selector.split(/\s+/).pop()));
        if (kept.length !== selectors.length)
            rule.selectors = kept;
        rule.walkDecls((decl) => {
            if (decl.prop.startsWith('--') && !read.has(decl.prop))
                decl.remove();
        });
        if (rule.nodes.length === 0)
            rule.remove();
    });
}

module.exports = { plugins: [panda(), universalRulesOnly] };
