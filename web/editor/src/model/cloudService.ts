// The cloud service's names that the page shows: build settings, handed over by CMake through
// Vite. A page built without them (a test bundle) shows the production service.

export interface CloudServiceNames {
    // The production service's domain name, as the status line names it.
    label: string;
    // The host a customer's own domain points at.
    customDomainTarget: string;
    // The full guide to custom domains on the help site.
    customDomainHelpUrl: string;
    customDomainExample: string;
    fallbackOriginExample: string;
}

const PRODUCTION: CloudServiceNames = {
    label: 'velmox.app',
    customDomainTarget: 'domains.velmox.app',
    customDomainHelpUrl: 'https://velmox.app/help/custom-domains',
    customDomainExample: 'shots.example.com',
    fallbackOriginExample: 'https://www.example.com',
};

export const CLOUD_SERVICE: CloudServiceNames = {
    ...PRODUCTION,
    ...(typeof __VELMOX_CLOUD_SERVICE__ === 'undefined' ? {} : __VELMOX_CLOUD_SERVICE__),
};
