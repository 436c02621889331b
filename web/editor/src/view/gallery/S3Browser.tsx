import { observer } from 'mobx-react-lite';
import { useEffect, useRef, useState } from 'react';
import { breadcrumbs, folderLabel, formatSize, isValidRange, objectsInRange, plural, type S3ImageObject } from '../../model/galleryS3';
import { objectDisplayName } from '../../model/gallerySearch';
import type { GalleryStore } from '../../stores/gallery';
import { S3BrowserStore } from '../../stores/galleryS3';
import { GalleryDialog } from './GalleryDialogs';
import {
    buttonClass, dialogButtonsClass, dialogTextClass, emptyClass, errorClass, fieldClass, inputClass, listClass, listRowClass, noteClass,
    rowClass, smallButtonClass, spacerClass, wideDialogClass,
} from './styles';

const RANGE_MESSAGE = 'From must be on or before Through.';

function modifiedText(object: S3ImageObject): string {
    if (object.lastModified === null)
        return '';
    const date = new Date(object.lastModified);
    return Number.isNaN(date.getTime()) ? '' : ` · ${new Intl.DateTimeFormat(undefined, { dateStyle: 'medium' }).format(date)}`;
}

function Empty({ title, text }: { title: string; text: string }) {
    return <div className={emptyClass}><strong>{title}</strong><span>{text}</span></div>;
}

const Body = observer(function Body({ s3 }: { s3: S3BrowserStore }) {
    const { bucket, range } = s3;
    const nothingLoaded = bucket ? s3.objects.length === 0 && s3.prefixes.length === 0 : s3.buckets.length === 0;
    if (s3.loading && nothingLoaded) {
        return bucket
            ? <Empty title="Reading this folder" text="Looking for supported image objects…" />
            : <Empty title="Connecting to AWS" text="Checking your shared AWS configuration and credentials…" />;
    }
    if (s3.error !== null) {
        return (
            <div className={emptyClass} role="alert">
                <strong>Could not browse S3</strong>
                <span>{s3.error}</span>
                <button type="button" className={buttonClass} onClick={() => s3.refresh()}>Try again</button>
            </div>
        );
    }
    if (!bucket) {
        if (s3.buckets.length === 0)
            return <Empty title="No buckets available" text="The active AWS profile did not return any S3 buckets." />;
        return (
            <ul className={listClass} aria-label="Buckets">
                {s3.buckets.map((item) => (
                    <li key={item.name}>
                        <button type="button" className={`${listRowClass} ${buttonClass}`} onClick={() => s3.listFolder({ name: item.name, region: item.region }, '')}>
                            <strong>{objectDisplayName(item.name)}</strong>
                            <span className={noteClass}>{item.region ?? 'Region resolves when opened'}</span>
                        </button>
                    </li>
                ))}
            </ul>
        );
    }
    const valid = isValidRange(range);
    const shown = objectsInRange(s3.objects, range);
    const filtered = range.from !== '' || range.through !== '';
    let empty: { title: string; text: string } | null = null;
    if (!valid)
        empty = { title: 'Check the date range', text: RANGE_MESSAGE };
    else if (filtered && s3.objects.length > 0 && shown.length === 0)
        empty = { title: 'No loaded images in this date range', text: 'Change the dates or load another page. Folder navigation remains available.' };
    else if (s3.prefixes.length === 0 && s3.objects.length === 0)
        empty = { title: 'No images in this folder', text: 'Velmox shows PNG, JPEG, HEIC, TIFF, GIF, WebP, and BMP objects.' };
    return (
        <ul className={listClass} aria-label="Folder contents">
            {s3.prefixes.map((folder) => (
                <li key={`folder:${folder}`}>
                    <button type="button" className={`${listRowClass} ${buttonClass}`} onClick={() => s3.listFolder(bucket, folder)}>
                        <strong>{folderLabel(folder, s3.prefix)}</strong>
                        <span className={noteClass}>Folder</span>
                    </button>
                </li>
            ))}
            {shown.map((object) => {
                const imported = s3.isImported(object.key);
                const label = s3.importingKey === object.key ? 'Downloading…' : imported ? 'On this computer' : 'Download';
                return (
                    <li key={`object:${object.key}`} className={listRowClass} title={object.key} data-s3-object={object.key}>
                        <span>{objectDisplayName(object.name)}</span>
                        <span className={noteClass}>{formatSize(object.size)}{modifiedText(object)}</span>
                        <span className={spacerClass} />
                        <button type="button" className={smallButtonClass} disabled={s3.importing || imported} onClick={() => s3.importObject(object)}>
                            {label}
                        </button>
                    </li>
                );
            })}
            {empty && <li><Empty {...empty} /></li>}
        </ul>
    );
});

function footerStatus(s3: S3BrowserStore): string {
    if (s3.importing)
        return 'Downloading, validating, and creating a local copy…';
    if (s3.message !== null)
        return s3.message;
    if (!s3.bucket)
        return plural(s3.buckets.length, 'bucket');
    const { from, through } = s3.range;
    if (from !== '' || through !== '') {
        const loaded = s3.objects.length;
        return `${objectsInRange(s3.objects, s3.range).length} of ${loaded} loaded image${loaded === 1 ? '' : 's'}`;
    }
    return plural(s3.objects.length, 'image object');
}

const Location = observer(function Location({ s3 }: { s3: S3BrowserStore }) {
    const bucket = s3.bucket;
    const crumbs = breadcrumbs(s3.prefix);
    return (
        <nav className={rowClass} aria-label="Location">
            {bucket
                ? <>
                    <button type="button" className={smallButtonClass} onClick={() => s3.listBuckets()}>Buckets</button>
                    {crumbs.map((crumb, index) => {
                        const last = index === crumbs.length - 1;
                        return (
                            <span key={crumb.prefix}>
                                {' / '}
                                <button type="button" className={smallButtonClass} aria-current={last ? 'location' : undefined}
                                    onClick={() => s3.listFolder(bucket, crumb.prefix)}>{crumb.label}</button>
                            </span>
                        );
                    })}
                </>
                : <span> Available buckets</span>}
            <span className={spacerClass} />
            <button type="button" className={buttonClass} disabled={s3.loading} onClick={() => s3.refresh()}>Refresh</button>
        </nav>
    );
});

const DateRangeFields = observer(function DateRangeFields({ s3 }: { s3: S3BrowserStore }) {
    const { from, through } = s3.range;
    const valid = isValidRange(s3.range);
    return (
        <div className={rowClass} role="group" aria-label="Modified date">
            <strong>Modified date</strong>
            <span className={noteClass}>Filters loaded images in this folder</span>
            <label className={fieldClass}>From
                <input type="date" className={inputClass} value={from} max={through || undefined} aria-invalid={!valid || undefined}
                    onChange={(event) => s3.setRange({ from: event.target.value })} />
            </label>
            <label className={fieldClass}>Through
                <input type="date" className={inputClass} value={through} min={from || undefined} aria-invalid={!valid || undefined}
                    onChange={(event) => s3.setRange({ through: event.target.value })} />
            </label>
            <button type="button" className={smallButtonClass} onClick={() => s3.setRange({ from: '', through: '' })}>Clear</button>
            {!valid && <span className={errorClass}>{RANGE_MESSAGE}</span>}
        </div>
    );
});

// Downloads S3 images into the library. It stays open while an import runs.
export const S3Browser = observer(function S3Browser({ store }: { store: GalleryStore }) {
    const [s3] = useState(() => new S3BrowserStore(() => store.importedEntry()));
    const closeRef = useRef<HTMLButtonElement>(null);
    useEffect(() => s3.start(), [s3]);
    useEffect(() => {
        if (store.s3Open)
            s3.listBuckets();
    }, [s3, store.s3Open]);
    const close = () => {
        if (s3.close())
            store.setS3Open(false);
    };
    return (
        <GalleryDialog open={store.s3Open} title={s3.bucket ? objectDisplayName(s3.bucket.name) : 'Import from S3'} locked={s3.importing}
            onClose={close} className={wideDialogClass}>
            <p className={dialogTextClass}>
                Browse with credentials from your standard AWS profile. Downloads become private local captures while keeping their S3 origin.
            </p>
            <button ref={closeRef} type="button" className={smallButtonClass} aria-label="Close S3 browser" autoFocus disabled={s3.importing} onClick={close}>×</button>
            <Location s3={s3} />
            {s3.bucket && <DateRangeFields s3={s3} />}
            <Body s3={s3} />
            <div className={dialogButtonsClass}>
                <span role="status" className={noteClass} data-s3-status="">{footerStatus(s3)}</span>
                <span className={spacerClass} />
                {s3.continuationToken !== null && (
                    <button type="button" className={buttonClass} disabled={s3.loading || s3.importing} onClick={() => s3.loadMore()}>
                        {s3.loading ? 'Loading…' : 'Load more'}
                    </button>
                )}
                <button type="button" className={buttonClass} disabled={s3.importing} onClick={close}>Done</button>
            </div>
        </GalleryDialog>
    );
});
